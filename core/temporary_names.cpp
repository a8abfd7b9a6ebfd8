#include "core/temporary_names.hpp"

#include <charconv>

namespace raster {

namespace {

// Room for the dots, a 64-bit process number and an attempt number.
constexpr std::size_t room_for_numbers = 3 + 20 + 10;

// The part of `name` that starts every temporary's name: all of it where it
// fits, else its longest head that ends between two UTF-8 characters.
std::string_view stem_of(std::string_view name)
{
    constexpr std::size_t longest_stem = longest_name - room_for_numbers;
    if (name.size() <= longest_stem) {
        return name;
    }
    std::size_t cut = longest_stem;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;  // never split a character: some file systems take only valid names
    }
    return name.substr(0, cut);
}

std::optional<unsigned long> number_at(std::string_view text)
{
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string temporary_name_for(std::string_view name, unsigned long process, unsigned attempt)
{
    std::string temporary(1, '.');
    temporary.append(stem_of(name));
    temporary.append(".").append(std::to_string(process)).append(".").append(std::to_string(attempt));
    return temporary;
}

std::optional<unsigned long> temporary_writer(std::string_view candidate, std::string_view name)
{
    const std::string_view stem = stem_of(name);
    if (candidate.size() < stem.size() + 2 || candidate[0] != '.' || candidate.substr(1, stem.size()) != stem ||
        candidate[stem.size() + 1] != '.') {
        return std::nullopt;
    }
    const std::string_view numbers = candidate.substr(stem.size() + 2);
    const std::size_t dot = numbers.find('.');
    if (dot == std::string_view::npos || !number_at(numbers.substr(dot + 1))) {
        return std::nullopt;
    }
    return number_at(numbers.substr(0, dot));
}

constexpr std::string_view saved_ending = ".saved";

std::string saved_name_for(std::string_view name, unsigned long process)
{
    std::string saved(1, '.');
    saved.append(stem_of(name)).append(".").append(std::to_string(process)).append(saved_ending);
    return saved;
}

std::optional<unsigned long> saved_writer(std::string_view candidate, std::string_view name)
{
    const std::string_view stem = stem_of(name);
    if (candidate.size() < stem.size() + 2 + saved_ending.size() || candidate[0] != '.' ||
        candidate.substr(1, stem.size()) != stem || candidate[stem.size() + 1] != '.' ||
        !candidate.ends_with(saved_ending)) {
        return std::nullopt;
    }
    return number_at(candidate.substr(stem.size() + 2, candidate.size() - stem.size() - 2 - saved_ending.size()));
}

}  // namespace raster
