/*
 * Carries the program's dialogue over the standard streams, going straight to the descriptors for
 * input and output while messages go through stderr. ask() writes its prompt, has read_word() draw
 * bytes from one shared InputBytes buffer, and turns the resulting status into a string or a
 * Failure. report() and warn() meet in write_message(), which passes the message through
 * printable(). Two flags tie the parts together: ask() sets prompt_open for the next message to
 * consult, and guard_standard_streams() records output_closed, so it must run before print().
 */
#include "core/console.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>

#include "core/failure.hpp"
#include "core/platform.hpp"

namespace raster {

namespace {

// True while a prompt stands on the terminal with no line end after it.
bool prompt_open = false;
bool output_closed = false;  // standard output, when the program started
const char* program_name = "";

void write_message(std::string_view kind, std::string_view message) noexcept
{
    try {
        // printable() allocates; since this function is noexcept, memory running out must be
        // caught here or it would end the program.
        const std::string line = printable(message);
        std::fprintf(stderr, "%s%s: %.*s%s\n", prompt_open ? "\n" : "", program_name,
                     static_cast<int>(kind.size()), kind.data(), line.c_str());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: %.*sout of memory\n", program_name, static_cast<int>(kind.size()), kind.data());
    }
    prompt_open = false;
}

constexpr int standard_input = 0;
constexpr int standard_output = 1;

// Where the console is a terminal: asked once, since it cannot change.
bool stdout_is_terminal()
{
    static const bool terminal = platform::is_terminal(standard_output);
    return terminal;
}

bool stdin_is_terminal()
{
    static const bool terminal = platform::is_terminal(standard_input);
    return terminal;
}

// Standard input, read in blocks straight from its descriptor.
class InputBytes {
public:
    static constexpr int end = -1;
    static constexpr int error = -2;

    // Gives a byte as 0 to 255, so the negative `end` and `error` cannot collide with data. After
    // either, at_ still equals filled_, and the next call reads the descriptor again.
    int next()
    {
        if (at_ == filled_) {
            const long long got = platform::read_all_available(standard_input, buffer_);
            if (got <= 0) {
                return got == 0 ? end : error;
            }
            at_ = 0;
            filled_ = static_cast<std::size_t>(got);
        }
        return buffer_[at_++];
    }

private:
    std::array<std::uint8_t, 4096> buffer_{};
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
};

// Shared by every ask(): of a typed line "a b", the first call takes a, and b waits here for the
// next.
InputBytes input_bytes;

// Also takes the negative results of next(): they are not blank, so the skipping loop stops at
// them.
bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

struct Word {
    enum class Status { read, ended, failed, too_long, has_nul };
    Status status;
    std::string text;
};

// One whitespace-delimited word of standard input; see ask().
Word read_word()
{
    int c = input_bytes.next();
    while (is_blank(c)) {
        c = input_bytes.next();
    }
    if (c < 0) {
        return {c == InputBytes::end ? Word::Status::ended : Word::Status::failed, ""};
    }
    Word word{Word::Status::read, ""};
    while (c >= 0 && !is_blank(c)) {
        // Checked before the byte is added: 4096 bytes pass, and the 4097th gives too_long.
        if (word.text.size() == max_answer_length) {
            return {Word::Status::too_long, ""};
        }
        if (c == '\0') {
            // Reading goes on to the word's end, so a later length or read failure replaces this
            // status.
            word.status = Word::Status::has_nul;
        }
        word.text.push_back(static_cast<char>(c));
        c = input_bytes.next();
    }
    if (c == InputBytes::error) {
        return {Word::Status::failed, ""};
    }
    return word;
}

// The length of the valid UTF-8 sequence of two to four bytes at the start
// of `text`, or 0.
std::size_t utf8_sequence(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out: they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    // The size test comes first, so byte(1) is not read past the end. E0 80 80 fails here, since
    // 0x80 is below the 0xA0 set for that lead.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string ask(std::string_view prompt, std::string_view answer)
{
    // Straight to the descriptor: nothing stands between the prompt and the
    // terminal, and nothing is left to flush.
    if (!platform::write_all(standard_output, std::span(reinterpret_cast<const std::uint8_t*>(prompt.data()),
                                                        prompt.size()))) {
        throw Failure(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    prompt_open = stdout_is_terminal();
    Word word = read_word();
    // An answer typed at the terminal ends with the user's line end.
    prompt_open = prompt_open && (word.status == Word::Status::ended || !stdin_is_terminal());
    switch (word.status) {
    case Word::Status::read: return std::move(word.text);
    case Word::Status::ended: throw Failure("standard input ended before the " + std::string(answer));
    case Word::Status::failed: throw Failure(std::string("cannot read standard input: ") + std::strerror(errno));
    case Word::Status::too_long:
        throw Failure("the " + std::string(answer) + " is longer than " + std::to_string(max_answer_length) +
                      " bytes");
    case Word::Status::has_nul: throw Failure("the " + std::string(answer) + " holds a NUL byte");
    }
    return {};
}

std::string printable(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string line;
    line.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        std::size_t length = byte >= 0x20 && byte < 0x7f ? 1 : byte >= 0x80 ? utf8_sequence(text) : 0;
        if (length == 0) {
            line += "\\x";
            line += hex[byte >> 4];
            line += hex[byte & 0xF];
            length = 1;
        } else {
            line.append(text.substr(0, length));
        }
        // A rejected byte goes alone, so decoding resumes right behind it: E2 82 41 becomes
        // \xe2\x82A.
        text.remove_prefix(length);
    }
    return line;
}

bool guard_standard_streams() noexcept
{
    unsigned closed = 0;
    const bool guarded = platform::open_missing_standard_streams(closed);
    // Bit 1 stands for standard output: with input and output both closed, 3 & 2 gives true. It
    // must be remembered, as writes to the null device succeed.
    output_closed = (closed & 1U << standard_output) != 0;
    return guarded;
}

void print(std::string_view text)
{
    if (output_closed) {
        // The reason a write to a closed descriptor gives; the short circuit below skips
        // write_all(), so it reaches strerror().
        errno = EBADF;
    }
    if (output_closed ||
        !platform::write_all(standard_output, std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                                        text.size()))) {
        throw Failure(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
}

// Keeps the pointer, not a copy: the string must outlive every later message.
void set_program_name(const char* name) noexcept { program_name = name; }

void report(std::string_view message) noexcept { write_message("", message); }

void warn(std::string_view message) noexcept { write_message("warning: ", message); }

}  // namespace raster
