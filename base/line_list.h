#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace kestrin {

/// An ordered list of text lines: the window's hidden offset lists and scratch list.
class LineList {
public:
    void Add(std::string line) { lines_.push_back(std::move(line)); }
    std::size_t Count() const { return lines_.size(); }
    const std::string& operator[](std::size_t index) const { return lines_.at(index); }
    /// Empties the list; a list that is already empty is left alone.
    void Clear() { lines_.clear(); }
    /// Replaces the whole content at once, as a file load does.
    void Assign(std::vector<std::string> lines) { lines_ = std::move(lines); }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

/// True when at least one of the lists has an entry.
template <std::size_t Count> bool AnyEntries(const std::array<LineList, Count>& lists) {
    for (const LineList& list : lists)
        if (list.Count() > 0)
            return true;
    return false;
}

} // namespace kestrin
