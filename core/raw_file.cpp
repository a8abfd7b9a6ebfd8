#include "raw_file.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace raster {

namespace {

std::string in_quotes(const std::string& path) { return "'" + path + "'"; }

[[noreturn]] void fail(std::string_view doing, const std::string& path, int error)
{
    throw Failure(std::string(doing) + " " + in_quotes(path) + ": " + std::strerror(error));
}

const char* fopen_mode(File::Mode mode)
{
    switch (mode) {
    case File::Mode::read: return "rb";
    case File::Mode::create: return "wb";
    case File::Mode::update: return "r+b";
    }
    return "rb";
}

}  // namespace

Raster::Raster(RasterSize size)
    : size_(size), bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(size.bytes()))
{
}

File::File(std::string path, Mode mode) : path_(std::move(path))
{
    stream_.reset(std::fopen(path_.c_str(), fopen_mode(mode)));
    if (!stream_) {
        fail(mode == Mode::create ? "cannot create" : "cannot open", path_, errno);
    }
}

void File::read(Raster& raster)
{
    const std::span<std::uint8_t> bytes = raster.bytes();
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), stream_.get());
    if (got == bytes.size()) {
        return;
    }
    if (std::ferror(stream_.get())) {
        fail("cannot read", path_, errno);
    }
    const RasterSize size = raster.size();
    throw Failure(in_quotes(path_) + " holds " + std::to_string(got) + " bytes, expected " +
                  std::to_string(size.bytes()) + " (" + std::to_string(size.width) + " x " +
                  std::to_string(size.height) + ")");
}

void File::rewind()
{
    if (std::fseek(stream_.get(), 0, SEEK_SET) != 0) {
        fail("cannot seek in", path_, errno);
    }
}

void File::write(std::span<const std::uint8_t> bytes)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_.get()) != bytes.size()) {
        fail("cannot write", path_, errno);
    }
}

void File::close()
{
    std::FILE* stream = stream_.release();
    const bool flushed = std::fflush(stream) == 0;
    const int flush_error = errno;
    const bool closed = std::fclose(stream) == 0;
    if (!flushed) {
        fail("cannot write", path_, flush_error);
    }
    if (!closed) {
        fail("cannot close", path_, errno);
    }
}

void read_raster(const std::string& path, Raster& raster)
{
    File file(path, File::Mode::read);
    file.read(raster);
}

bool same_file(const std::string& first, const std::string& second)
{
    std::error_code error;
    return std::filesystem::equivalent(first, second, error) && !error;
}

std::optional<std::string> read_word(std::FILE* input)
{
    int c = std::getc(input);
    while (c != EOF && std::isspace(c)) {
        c = std::getc(input);
    }
    if (c == EOF) {
        return std::nullopt;
    }
    std::string word;
    while (c != EOF && !std::isspace(c)) {
        word.push_back(static_cast<char>(c));
        c = std::getc(input);
    }
    return word;
}

std::string ask(std::string_view prompt, std::string_view answer)
{
    if (std::fwrite(prompt.data(), 1, prompt.size(), stdout) != prompt.size() ||
        std::fflush(stdout) != 0) {
        throw Failure(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    std::optional<std::string> word = read_word(stdin);
    if (!word) {
        if (std::ferror(stdin)) {
            throw Failure(std::string("cannot read standard input: ") + std::strerror(errno));
        }
        throw Failure("standard input ended before the " + std::string(answer));
    }
    return std::move(*word);
}

}  // namespace raster
