/* SoC register access of the media platform on the host: the registers live
 * in the board state shared by every process of the board (so a `himm` run
 * through the shell is seen here at once). The state is opened on first
 * use; without it, or outside the register windows, the answer is -1 and
 * the caller's value is left as it was. */
#include "platform/mpp_sys.h"
#include "boardsim/board_state.h"

HI_S32 mpp_reg_read(HI_U32 addr, HI_U32 *value)
{
    uint32_t v;
    if (!value || board_state_open() != 0 || board_reg_read(addr, &v) != 0)
        return HI_FAILURE;
    *value = v;
    return HI_SUCCESS;
}

HI_S32 mpp_reg_write(HI_U32 addr, HI_U32 value)
{
    if (board_state_open() != 0 || board_reg_write(addr, value) != 0)
        return HI_FAILURE;
    return HI_SUCCESS;
}
