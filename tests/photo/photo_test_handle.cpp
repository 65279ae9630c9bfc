// The photo module reaches the running segment's writer through the record
// module's g_mp4handle. The tests drive writers of their own; this weak
// definition stands in until the record module's own is linked, which then
// takes its place.
__attribute__((weak)) int g_mp4handle = -1;
