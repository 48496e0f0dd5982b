#pragma once

#include <vector>

namespace TessalineQuillmere::TextEditor {

// A list of non-negative sizes with O(log n) point updates, prefix sums and position
// lookup (a Fenwick tree). The editor keeps line lengths and line heights in it, so that
// changing one line of a large document costs no more than in a small one.
class PrefixSumIndex {
public:
    void Reset(const std::vector<int>& values);
    int Count() const { return static_cast<int>(values_.size()); }
    int Value(int index) const { return values_[index]; }
    void Set(int index, int value);
    // Sum of the values before index (0 for index 0, Total() for Count()).
    int SumBefore(int index) const;
    int Total() const { return SumBefore(Count()); }
    // The index whose span [SumBefore(i), SumBefore(i + 1)) holds position; positions
    // past the end give the last index, negative ones the first. -1 when empty.
    int IndexAt(int position) const;

private:
    std::vector<int> values_;
    std::vector<int> tree_;  // 1-based Fenwick tree over values_
};

}  // namespace TessalineQuillmere::TextEditor
