// The least that any correct program does to turn one raster file into
// another: read the input whole, write it into a nameless new file beside
// the output, name that file and rename it over the output. No checks, no
// messages, no dialogue: the floor that whole-runs.sh holds relief and
// anaglyph_init against.
//
// Usage: floor_replace INPUT OUTPUT BYTES
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        return 2;
    }
    const std::size_t bytes = std::strtoul(argv[3], nullptr, 10);
    alignas(4096) static unsigned char raster[2 << 20];
    const int input = ::open(argv[1], O_RDONLY);
    if (input < 0 || bytes > sizeof raster || ::read(input, raster, bytes) != static_cast<ssize_t>(bytes)) {
        return 1;
    }
    ::close(input);
    const int output = ::open(".", O_WRONLY | O_TMPFILE, 0644);
    if (output < 0 || ::write(output, raster, bytes) != static_cast<ssize_t>(bytes)) {
        return 1;
    }
    const std::string name = "." + std::string(argv[2]) + "." + std::to_string(::getpid());
    const std::string descriptor = "/proc/self/fd/" + std::to_string(output);
    if (::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0 ||
        ::close(output) != 0 || ::rename(name.c_str(), argv[2]) != 0) {
        return 1;
    }
    return 0;
}
