// What the head readers share: where a head starts and how fields are stored.
#pragma once

#include "http_head.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace brkn::proxy {

// Leading empty lines, which RFC 7230 lets a recipient ignore, before a head.
inline std::size_t skip_leading_empty_lines(std::string_view data) {
    std::size_t pos = 0;
    while (pos + 1 < data.size() && data[pos] == '\r' && data[pos + 1] == '\n')
        pos += 2;
    return pos;
}

// Fills a field list from its start, reusing the strings of the fields that a previous head left
// there: the heads on one connection mostly have the same fields, so after the first no field
// costs an allocation. The list ends with the last field added, however the reading ends.
class field_writer {
public:
    explicit field_writer(header_list& list)
        : list_(list) {}
    ~field_writer() { finish(); }
    field_writer(const field_writer&) = delete;
    field_writer& operator=(const field_writer&) = delete;

    void add(std::string_view name, std::string_view value) {
        if (used_ < list_.size()) {
            put(list_[used_].first, name);
            put(list_[used_].second, value);
        } else {
            if (list_.empty())
                list_.reserve(16);
            list_.emplace_back(name, value);
        }
        ++used_;
    }
    // Into the string's own memory, growing it only when it is too small.
    static void put(std::string& to, std::string_view from) {
        to.clear();
        to.append(from.data(), from.size());
    }

    void finish() { list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(used_), list_.end()); }

private:
    header_list& list_;
    std::size_t used_ = 0;
};

} // namespace brkn::proxy
