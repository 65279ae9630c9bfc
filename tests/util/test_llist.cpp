// The generic list: ring shape, sorted insert, searches, removal and the
// free callback.
#include "core/llist.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Counts calls to count_free; each removal test sets it to 0 first, so the counts it checks are
// its own.
int g_freed = 0;
void count_free(void *) { g_freed++; }
// Nonzero only when a sorts strictly before b, so two equal characters compare as 0 in either
// order.
int less_char(const void *a, const void *b) { return *(const char *)a < *(const char *)b; }
// Matches when the key character equals the element's character; the key is always the first
// argument.
int match_char(const void *key, const void *d) { return *(const char *)key == *(const char *)d; }
int match_any(const void *, const void *) { return 1; }

// Each element is a pointer to one char, read through at() in index order, so the list "ABC" gives
// the string "ABC".
std::string contents(llist *l)
{
    std::string s;
    for (uint32_t i = 0; i < size(l); i++)
        s += *(const char *)at(l, i);
    return s;
}

// The ring invariant: first->prev is the last node and walking `count`
// nodes forward and backward returns to the first.
void expect_ring(llist *l)
{
    // An empty list must have no first node, so there is no ring to walk.
    if (l->count == 0) {
        EXPECT_EQ(l->first, nullptr);
        return;
    }
    llist_node_t *n = l->first;
    // After count steps forward each node's next must point back to it, and the walk must end on
    // first again.
    for (uint32_t i = 0; i < l->count; i++) {
        EXPECT_EQ(n->next->prev, n);
        n = n->next;
    }
    EXPECT_EQ(n, l->first);
}

// start is inserted one character at a time, then add; expect is the order the list must end in.
struct SortedCase { const char *start; char add; const char *expect; };

class InsertSorted : public ::testing::TestWithParam<SortedCase> {};

TEST_P(InsertSorted, KeepsOrderAndRing)
{
    // The list holds pointers into this buffer, so it must outlive the list, and each character
    // gets its own slot, so equal characters stay distinct pointers.
    static char store[64];
    const SortedCase &c = GetParam();
    llist *l = create_llist();
    int k = 0;
    for (const char *p = c.start; *p; p++) {
        store[k] = *p;
        insert_sorted(l, &store[k++], less_char);
    }
    store[k] = c.add;
    insert_sorted(l, &store[k], less_char);
    EXPECT_EQ(contents(l), c.expect);
    expect_ring(l);
    // The data is not heap memory, so no free callback is passed; the list object itself is
    // released with free().
    clear(l, nullptr);
    free(l);
}

// Middle, front, back, an empty list, and an equal key, which is kept rather than refused.
INSTANTIATE_TEST_SUITE_P(List, InsertSorted,
                         ::testing::Values(SortedCase{"BD", 'C', "BCD"}, SortedCase{"BD", 'A', "ABD"},
                                           SortedCase{"BD", 'E', "BDE"}, SortedCase{"", 'A', "A"},
                                           SortedCase{"B", 'B', "BB"}));

// From the back: the same order; an equal element refused when asked.
TEST(List, InsertSortedBackKeepsOrderAndRefusesEquals)
{
    // ret is the expected return: 1 when an equal element is refused and the list stays as it was,
    // 0 when the element goes in.
    struct {
        const char *start;
        char add;
        bool refuse_equal;
        int ret;
        const char *expect;
    } cases[] = {
        {"BD", 'C', true, 0, "BCD"}, {"BD", 'A', true, 0, "ABD"}, {"BD", 'E', true, 0, "BDE"},
        {"", 'A', true, 0, "A"},     {"BD", 'B', true, 1, "BD"},  {"BD", 'D', true, 1, "BD"},
        {"BD", 'B', false, 0, "BBD"},
    };
    for (const auto &c : cases) {
        static char store[64];
        llist *l = create_llist();
        int k = 0;
        for (const char *p = c.start; *p; p++) {
            store[k] = *p;
            insert_sorted_back(l, &store[k++], less_char, nullptr);
        }
        store[k] = c.add;
        // Passing match_char makes an equal element refused; with nullptr, "BD" plus 'B' gives
        // "BBD".
        EXPECT_EQ(c.ret, insert_sorted_back(l, &store[k], less_char, c.refuse_equal ? match_char : nullptr));
        EXPECT_EQ(contents(l), c.expect) << c.start << " + " << c.add;
        expect_ring(l);
        clear(l, nullptr);
        free(l);
    }
}

// Before a node the owner kept (null: at the end); the node is returned.
TEST(List, InsertBeforeAKeptNode)
{
    struct {
        const char *start;
        int before;   // index of the node, -1 for null
        const char *expect;
    } cases[] = {
        {"", -1, "X"}, {"BD", 0, "XBD"}, {"BD", 1, "BXD"}, {"BD", -1, "BDX"}, {"B", 0, "XB"},
    };
    for (const auto &c : cases) {
        static char store[64];
        std::vector<llist_node_t *> nodes;
        llist *l = create_llist();
        int k = 0;
        for (const char *p = c.start; *p; p++) {
            store[k] = *p;
            // With a null position each node is appended, and the returned nodes are kept as
            // positions for the insert under test.
            nodes.push_back(insert_before(l, nullptr, &store[k++]));
        }
        store[k] = 'X';
        // For "BD" with index 1 the position is D's node, so X lands between them: "BXD".
        llist_node_t *n = insert_before(l, c.before < 0 ? nullptr : nodes[c.before], &store[k]);
        ASSERT_NE(nullptr, n);
        EXPECT_EQ(&store[k], n->data);
        EXPECT_EQ(contents(l), c.expect) << c.start << " before " << c.before;
        expect_ring(l);
        clear(l, nullptr);
        free(l);
    }
}

// Inserting C, B, A, B gives A B B C, with the first B at index 1 and the later B at index 2,
// after its equal.
TEST(List, EqualKeysKeepArrivalOrder)
{
    char a1 = 'A', b1 = 'B', b2 = 'B', c1 = 'C';
    llist *l = create_llist();
    insert_sorted(l, &c1, less_char);
    insert_sorted(l, &b1, less_char);
    insert_sorted(l, &a1, less_char);
    insert_sorted(l, &b2, less_char);
    EXPECT_EQ(at(l, 1), &b1);
    EXPECT_EQ(at(l, 2), &b2);
    clear(l, nullptr);
    free(l);
}

TEST(List, PushFrontBackAndSearches)
{
    char a = 'A', b = 'B', c = 'C', z = 'Z';
    llist *l = create_llist();
    push_back(l, &b);
    push_back(l, &c);
    push_front(l, &a);
    EXPECT_EQ(contents(l), "ABC");
    expect_ring(l);
    EXPECT_EQ(front(l), &a);
    // An index equal to the count is past the end and gives null.
    EXPECT_EQ(at(l, 3), nullptr);
    EXPECT_EQ(find_if(l, &b, match_char), &b);
    EXPECT_EQ(find_if(l, &z, match_char), nullptr);
    EXPECT_EQ(any_of(l, &c, match_char), 1);
    EXPECT_EQ(any_of(l, &z, match_char), 0);
    // next_of returns the element after the first match; after the last element it wraps to the
    // first.
    EXPECT_EQ(next_of(l, &a, match_char), &b);
    EXPECT_EQ(next_of(l, &c, match_char), &a);  // after the last comes the first
    EXPECT_EQ(next_of(l, &z, match_char), nullptr);
    clear(l, nullptr);
    free(l);
}

TEST(List, RemovalCallsFreeAndKeepsFirst)
{
    // 'A' sits at the front, in the middle and at the back, so removal is checked at all three
    // places.
    std::vector<char> d = {'A', 'B', 'A', 'C', 'A'};
    llist *l = create_llist();
    for (char &ch : d)
        push_back(l, &ch);
    g_freed = 0;
    char key = 'A';
    // remove_if returns how many were removed and calls the free callback once for each.
    EXPECT_EQ(remove_if(l, &key, match_char, count_free), 3);
    EXPECT_EQ(g_freed, 3);
    EXPECT_EQ(contents(l), "BC");
    // The old front was removed, so first must now point at the first survivor, d[1].
    EXPECT_EQ(front(l), &d[1]);
    expect_ring(l);

    // remove_front gives 0 on success and -1 on an empty or null list.
    EXPECT_EQ(remove_front(l, count_free), 0);
    EXPECT_EQ(contents(l), "C");
    expect_ring(l);
    // match_any removes the last element, so first must become null.
    EXPECT_EQ(remove_if(l, &key, match_any, count_free), 1);
    EXPECT_EQ(l->first, nullptr);
    EXPECT_EQ(size(l), 0u);
    EXPECT_EQ(remove_front(l, count_free), -1);
    EXPECT_EQ(remove_front(nullptr, count_free), -1);
    EXPECT_EQ(size(nullptr), 0u);
    EXPECT_EQ(empty(l), 1);
    free(l);
}

TEST(List, RemoveAtPopBackClear)
{
    std::vector<char> d = {'A', 'B', 'C', 'D'};
    llist *l = create_llist();
    for (char &ch : d)
        push_back(l, &ch);
    g_freed = 0;
    // Removing index 1 drops B (ACD), then pop_back drops D, leaving AC with two frees counted.
    EXPECT_EQ(remove_at(l, 1, count_free), 0);
    EXPECT_EQ(pop_back(l, count_free), 0);
    EXPECT_EQ(contents(l), "AC");
    // Index 5 is past the end: -1, and nothing is freed.
    EXPECT_EQ(remove_at(l, 5, count_free), -1);
    expect_ring(l);
    // Clearing frees A and C, bringing the total to 4.
    clear(l, count_free);
    EXPECT_EQ(g_freed, 4);
    EXPECT_EQ(empty(l), 1);
    free(l);
}

}  // namespace
