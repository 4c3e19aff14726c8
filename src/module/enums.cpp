#include "layer/modes.hpp"
#include "module/py_objects.hpp"

void register_enums(py::module_& m) {
    py::enum_<blendmode_t> blend_mode(
        m, "BlendMode",
        "How a layer's pixels combine with the layers below it (VorlenLayer.blend_mode).\n\n"
        "A stored code that names no member still gives a BlendMode; its name reads \"???\".");
    for (const BlendModeName& mode : blend_mode_names) blend_mode.value(mode.member, mode.code);

    py::enum_<repeat_t>(m, "RepeatMode",
                        "What a layer shows before its first or after its last frame "
                        "(VorlenLayer.repeat_in_type, repeat_out_type):\n"
                        "NONE nothing (an all-zero frame), REPEAT its frames in a loop, PINGPONG its frames\n"
                        "back and forth, HOLD its first or last frame.")
        .value("NONE", repeat_t::NONE)
        .value("REPEAT", repeat_t::REPEAT)
        .value("PINGPONG", repeat_t::PINGPONG)
        .value("HOLD", repeat_t::HOLD);
}
