// The least that any correct merge does: read the view and the anaglyph in
// bands of 64 KiB with pread, merge each band with the plainest loop, and
// write it back with pwrite. The floor that whole-runs.sh holds
// anaglyph_merge against.
//
// Usage: floor_merge   (in the folder of per.out and anaglyph)
#include <fcntl.h>
#include <unistd.h>

int main()
{
    constexpr int side = 1024;
    constexpr int rows = 64;
    constexpr long band = long(side) * rows;
    alignas(4096) static unsigned char view[band];
    alignas(4096) static unsigned char anaglyph[band];
    const int view_file = ::open("per.out", O_RDONLY);
    const int anaglyph_file = ::open("anaglyph", O_RDWR);
    if (view_file < 0 || anaglyph_file < 0) {
        return 1;
    }
    for (long offset = 0; offset < long(side) * side; offset += band) {
        if (::pread(view_file, view, band, offset) != band || ::pread(anaglyph_file, anaglyph, band, offset) != band) {
            return 1;
        }
        for (int r = 0; r < rows; ++r) {
            unsigned char* out = anaglyph + r * side;
            const unsigned char* in = view + r * side;
            const auto merge = [&](int from, int to, int shift) {
                for (int c = from; c < to; ++c) {
                    const auto merged = static_cast<unsigned char>((out[c] & 0xF0) | (in[c - shift] >> 4));
                    out[c] = static_cast<unsigned char>(merged + (merged == 0) - (merged == 255));
                }
            };
            merge(0, 20, 0);
            merge(20, side, 20);
        }
        if (::pwrite(anaglyph_file, anaglyph, band, offset) != band) {
            return 1;
        }
    }
    return ::close(view_file) == 0 && ::close(anaglyph_file) == 0 ? 0 : 1;
}
