/*
 * Keeps sizes in a Fenwick tree, where entry i holds the sum of the i & -i values ending at i.
 */
#include "TextEditor/PrefixSumIndex.h"

namespace TessalineQuillmere::TextEditor {

void PrefixSumIndex::Reset(const std::vector<int>& values) {
    values_ = values;
    const int n = Count();
    tree_.assign(n + 1, 0);
    // Each finished entry is passed on to its parent, which fills the tree in O(n).
    for (int i = 1; i <= n; ++i) {
        tree_[i] += values_[i - 1];
        const int parent = i + (i & -i);
        if (parent <= n)
            tree_[parent] += tree_[i];
    }
}

void PrefixSumIndex::Set(int index, int value) {
    const int delta = value - values_[index];
    if (delta == 0)
        return;
    values_[index] = value;
    for (int i = index + 1; i <= Count(); i += i & -i)
        tree_[i] += delta;
}

int PrefixSumIndex::SumBefore(int index) const {
    int sum = 0;
    for (int i = index; i > 0; i -= i & -i)
        sum += tree_[i];
    return sum;
}

int PrefixSumIndex::IndexAt(int position) const {
    const int n = Count();
    if (n == 0)
        return -1;
    if (position < 0)
        return 0;
    // Descend the tree for the largest prefix whose sum stays <= position.
    int index = 0;
    int step = 1;
    while (step * 2 <= n)
        step *= 2;
    // For the sizes 3, 5, 2 and position 8, step 2 takes the prefix sum 8 and leaves 0; step 1
    // fails because 2 > 0, so the result is 2.
    for (; step > 0; step /= 2) {
        const int next = index + step;
        if (next <= n && tree_[next] <= position) {
            index = next;
            position -= tree_[next];
        }
    }
    return index < n ? index : n - 1;
}

}  // namespace TessalineQuillmere::TextEditor
