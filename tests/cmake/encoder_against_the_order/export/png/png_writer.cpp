// An encoder that reaches into the model: the include check refuses it.
#include "export/png/png_writer.hpp"
#include "buffer/frame.hpp"
