#pragma once

#include <stdexcept>

namespace TessalineQuillmere::Package {

// Any reason a file cannot be read or written as an Office Open XML package: not a ZIP,
// damaged, not XML, a forbidden DOCTYPE, an unexpected content type. The message is meant
// for the user and says which.
class PackageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace TessalineQuillmere::Package
