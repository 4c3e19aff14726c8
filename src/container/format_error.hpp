#pragma once

#include <stdexcept>

// A structural fault of a project file that ends the load: a chunk that runs
// past the end of the data, a layer header that is missing or cut short, a
// frame list without its closing LEXT chunk. Reaches Python as RuntimeError.
class format_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
