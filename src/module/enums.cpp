#include "layer/modes.hpp"
#include "module/py_objects.hpp"

void register_enums(py::module_& m) {
    py::enum_<blendmode_t>(m, "BlendMode",
                           "How a layer's pixels combine with the layers below it (VorlenLayer.blend_mode).\n\n"
                           "A stored code that names no member still gives a BlendMode; its name reads \"???\".")
        .value("COLOR", blendmode_t::COLOR)
        .value("BEHIND", blendmode_t::BEHIND)
        .value("ERASE", blendmode_t::ERASE)
        .value("SHADE", blendmode_t::SHADE)
        .value("LIGHT", blendmode_t::LIGHT)
        .value("COLORIZE", blendmode_t::COLORIZE)
        .value("TINT", blendmode_t::TINT)
        .value("SATURATE2", blendmode_t::SATURATE2)
        .value("VALUE", blendmode_t::VALUE)
        .value("ADD", blendmode_t::ADD)
        .value("SUB", blendmode_t::SUB)
        .value("MULTIPLY", blendmode_t::MULTIPLY)
        .value("SCREEN", blendmode_t::SCREEN)
        .value("REPLACE", blendmode_t::REPLACE)
        .value("SUBSTITUTE", blendmode_t::SUBSTITUTE)
        .value("DIFFERENCE", blendmode_t::DIFFERENCE)
        .value("DIVIDE", blendmode_t::DIVIDE)
        .value("OVERLAY", blendmode_t::OVERLAY)
        .value("OVERLAY2", blendmode_t::OVERLAY2)
        .value("DODGE", blendmode_t::DODGE)
        .value("BURN", blendmode_t::BURN)
        .value("HARDLIGHT", blendmode_t::HARDLIGHT)
        .value("SOFTLIGHT", blendmode_t::SOFTLIGHT)
        .value("GRAINEXTRACT", blendmode_t::GRAINEXTRACT)
        .value("GRAINMERGE", blendmode_t::GRAINMERGE)
        .value("SUBTRACT", blendmode_t::SUBTRACT)
        .value("DARKENONLY", blendmode_t::DARKENONLY)
        .value("LIGHTENONLY", blendmode_t::LIGHTENONLY)
        .value("ALPHADIFF", blendmode_t::ALPHADIFF);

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
