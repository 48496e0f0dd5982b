#pragma once

#include <exception>
#include <ostream>
#include <utility>

#include <QString>
#include <qcoro/qcorotask.h>

#include "Models/SplitSegment.h"
#include "Service/Api/Segmenter.h"
#include "support/Await.h"

namespace TessalineQuillmere::Models {

inline void PrintTo(const SplitSegment& segment, std::ostream* os) {
    *os << "{\"" << segment.Text.toStdString() << "\", " << (segment.ContinuesLine ? "continues" : "opens")
        << (segment.IsBlank ? ", blank" : "") << '}';
}

}  // namespace TessalineQuillmere::Models

namespace tq::test {

using TessalineQuillmere::Service::Api::RawSegment;

// Records as a segmenter would answer them; the blank flag is given explicitly so that
// tests can also answer it wrongly.
inline RawSegment Opens(const QString& text, bool blank = false) { return {text, false, blank}; }
inline RawSegment Continues(const QString& text, bool blank = false) { return {text, true, blank}; }

}  // namespace tq::test
