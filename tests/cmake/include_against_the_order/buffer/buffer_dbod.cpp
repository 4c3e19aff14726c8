// A decoder that reaches up into the frame dump: the layer check must refuse it.
#include "buffer/buffer_dbod.hpp"
#include "diagnostics/frame_dump.hpp"
