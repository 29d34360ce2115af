// Command lines: the input split at blanks into items, as the application's text would be, and
// each value parser on the raw text.
#include "http_options.hpp"
#include "options.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> items;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || input[i] == ' ') {
            if (i > start)
                items.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    const auto parsed = brkn::http::parse_http_options(items);
    if (!parsed.options && (parsed.error.empty() || parsed.error.find('\n') != std::string::npos))
        __builtin_trap(); // a refusal always says why, in one line
    brkn::proxy::parse_duration(input);
    brkn::proxy::port_set::parse(input);
    brkn::proxy::address_set::parse(input);
    brkn::proxy::parse_host_port(input);
    brkn::proxy::split_list(input);
    return 0;
}
