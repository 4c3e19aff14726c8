/*
 * Gives Python its view of a clip: fields, layers, frame range, exposure sheet and contact sheets.
 * A PyClip holds a weak link to its file and an index, not the record, so an access locks the
 * parent first and keeps that lock while it uses the record. Work that reads frames runs inside
 * the owner's decode() and leaves its result in plain C++ values; Python objects are built from
 * them after it returns, because other Python threads may run in between. register_clip attaches
 * all this to the class.
 */
#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <limits>
#include <tuple>

#include "data/clip.hpp"
#include "data/file_info.hpp"
#include "export/sheets/exposure_sheet.hpp"
#include "layer/clip_frame_range.hpp"
#include "layer/exposures.hpp"
#include "layer/layer.hpp"
#include "layer/position_span.hpp"
#include "module/py_objects.hpp"

// The result pairs the record with the owner that keeps it alive, so use the pointer only while
// the Held exists. The record is looked up before owner is moved away, since clips is reached
// through it.
Held<const Clip> PyClip::get_clip() const {
    auto owner = lock_parent(parent);
    const auto& clips = owner->file->clips;
    if (clip_index >= clips.size()) throw py::index_error("Clip is inaccessible / out of bounds.");
    const Clip* record = clips[clip_index];
    return {std::move(owner), record};
}

// Reads only the wrappers, without locking the parent. A negative index is refused, not counted
// from the end as a Python list does. The IndexError matters beyond error reporting: it is what
// ends a Python loop that walks an object through __getitem__.
std::shared_ptr<PyLayer> PyClip::layer_at(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= layer_wrappers.size()) {
        throw py::index_error("Requested layer out of range.");
    }
    return layer_wrappers[static_cast<std::size_t>(index)];
}

std::string PyClip::str() const { return get_clip()->info_text(); }

// The layer count comes from the wrappers, but the name goes through get_clip() and so needs the
// parent.
std::string PyClip::repr() const {
    const std::size_t layers = layer_wrappers.size();
    return fmt::format("<VorlenClip \"{}\" containing {} layers>", get_clip()->name, layers);
}

namespace {

// A Python range object; the binding shows its type as "range" in signatures.
class py_range : public py::object {
public:
    // Constructing one from another Python object runs PyRange_Check and raises TypeError when the
    // object is no range.
    PYBIND11_OBJECT_DEFAULT(py_range, py::object, PyRange_Check)
};

}  // namespace

namespace pybind11::detail {
// Has to stand before the first binding that returns a py_range, since a specialization must be
// declared before its template is used for that type.
template <>
struct handle_type_name<py_range> {
    static constexpr auto name = const_name("range");
};
}  // namespace pybind11::detail

namespace {

// The stop is one past the last position, added in Python integers: the last position
// may be the largest 64-bit value.
py_range frame_range(const PyClip& self) {
    // The temporary Held keeps the file alive to the end of this statement; afterwards only the
    // copied range is used.
    const auto shown = clip_frame_range(*self.get_clip());
    const py::object range = py::module_::import("builtins").attr("range");
    if (!shown) return py_range(range(0));
    // A clip showing 10 to 14 gives range(10, 15).
    return py_range(range(shown->first, py::int_(shown->last) + py::int_(1)));
}

// exposure.json (or .csv) of the clip over [start, stop), each stored frame shown named once as
// the "each drawing once" dump names it; decodes what it compares through the file's reader.
std::string exposure_sheet(const PyClip& self, std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
                           const std::string& format) {
    // Checked before the file is locked or a frame decoded. The choice further down relies on it:
    // whatever is not csv is written as JSON.
    if (format != "json" && format != "csv")
        throw py::value_error(fmt::format("format must be \"json\" or \"csv\", not \"{}\"", format));
    auto owner = lock_parent(self.parent);
    // Declared outside the callback, which fills it; being a C++ string, it can be written while
    // this thread does not hold the interpreter lock.
    std::string text;
    owner->decode([&](DecodeControl& control) {
        owner->check_readable();
        File& file = *owner->file;
        // at() throws std::out_of_range for a stale index, which pybind11 turns into IndexError.
        const Clip& clip = *file.clips.at(self.clip_index);
        // Must come before the list below: it throws when an end taken from the file makes the
        // span too long, so a huge claimed range is refused before memory is reserved for it.
        // pybind11 reports that std::length_error as ValueError. With both ends given there is no
        // such limit.
        const PositionSpan span = clip_span(clip, start, stop);
        const std::vector<std::int64_t> positions(span.begin(), span.end());
        // The returned function refers to owner, control and the layer without owning them, so it
        // must not be kept beyond this decode() call.
        const auto fetch_for = [&](Layer& layer) -> FrameFetch {
            return [&owner, &control, &layer](std::int64_t position) -> FramePixels {
                const std::shared_ptr<const Frame> frame = owner->reader.read(layer, position, control);
                // A position without a frame yields null pixels, not an error.
                return frame ? own_pixels(*frame) : nullptr;
            };
        };
        // The last argument is called with a layer and a distinct drawing; it does nothing here
        // because only the text is wanted and no picture is written.
        const std::vector<SheetLayer> layers =
            sheet_layers(clip, positions, fetch_for, [](const Layer&, const UniqueFrame&) {});
        text = format == "csv" ? exposure_csv(layers, positions) : exposure_json(file.info, clip, self.clip_index, layers, positions);
    });
    return text;
}

}  // namespace

namespace {

// What leaves the decoding stretch. png stays empty unless it was asked for, and with closed set
// the sheet is still the default one.
struct MadeSheet {
    ContactSheet sheet;
    PngBytes png;
    bool closed = false;
};

// The one place that makes a file's sheets; encoding the PNG happens in the same
// released stretch. With `closed_gives_nothing`, a closed file makes no sheet instead
// of raising.
MadeSheet make_sheet(const std::weak_ptr<PyVorlenFile>& parent, std::size_t clip_index, const SheetOptions& options,
                     bool png, bool closed_gives_nothing) {
    // lock() gives null when the file object is gone, which the test below turns into a closed
    // result; the other branch leaves that case to lock_parent.
    const auto owner = closed_gives_nothing ? parent.lock() : lock_parent(parent);
    MadeSheet made;
    if (!owner) {
        made.closed = true;
        return made;
    }
    owner->decode([&](DecodeControl& control) {
        // The file object can outlive its open mapping, so a non-null owner is not enough. This
        // has to precede check_readable() for a closed file to give nothing.
        if (closed_gives_nothing && !owner->mapping.is_open()) {
            made.closed = true;
            return;
        }
        owner->check_readable();
        const auto& clips = owner->file->clips;
        // py::index_error is an ordinary C++ exception until pybind11 translates it at the call's
        // boundary, so it can be thrown here without the interpreter lock.
        if (clip_index >= clips.size()) throw py::index_error("Clip is inaccessible / out of bounds.");
        const FileInfo& info = owner->file->info;
        made.sheet = make_contact_sheet(*clips[clip_index], info.width, info.height, owner->reader, control, options);
        if (png) made.png = encode_sheet_png(made.sheet);
    });
    return made;
}

// The options of the sheet methods; a cell size out of range or an unknown filter raise
// ValueError (std::invalid_argument).
SheetOptions sheet_options(std::optional<std::int64_t> start, std::optional<std::int64_t> stop, std::int64_t cell,
                           const std::string& filter) {
    SheetOptions options;
    options.start = start;
    options.stop = stop;
    options.cell = checked_sheet_cell(cell);
    options.filter = sheet_filter_named(filter);
    return options;
}

// These strings are part of the Python interface: contact_sheet_cells() returns them and its help
// text lists them. A kind without a case of its own reads as "empty".
const char* kind_name(SheetCellKind kind) {
    switch (kind) {
        case SheetCellKind::picture: return "picture";
        case SheetCellKind::held: return "held";
        case SheetCellKind::no_pixels: return "no_pixels";
        case SheetCellKind::empty:
        default: return "empty";
    }
}

using sheet_cell = py::typing::Tuple<py::int_, py::int_, py::str, py::typing::Tuple<py::int_, py::int_, py::int_, py::int_>>;

py::typing::List<sheet_cell> sheet_cells(const PyClip& self, std::optional<std::int64_t> start,
                                         std::optional<std::int64_t> stop, std::int64_t cell, const std::string& filter) {
    // Draws the whole sheet, without a PNG, just to learn the rectangles, so it costs about as
    // much as contact_sheet().
    const MadeSheet made =
        make_sheet(self.parent, self.clip_index, sheet_options(start, stop, cell, filter), false, false);
    py::typing::List<sheet_cell> out;
    for (const SheetCell& c : made.sheet.cells) {
        out.append(py::make_tuple(c.layer, c.position, kind_name(c.kind),
                                  py::make_tuple(c.rect.x, c.rect.y, c.rect.width, c.rect.height)));
    }
    return out;
}

}  // namespace

py::object contact_sheet_array(const std::weak_ptr<PyVorlenFile>& parent, std::size_t clip_index,
                               const SheetOptions& options) {
    MadeSheet made = make_sheet(parent, clip_index, options, false, false);
    // The pixels move to a vector on the heap so that they can outlive this call without being
    // copied. The capsule owns that vector and deletes it when the last array using it goes.
    auto* pixels = new std::vector<std::uint8_t>(std::move(made.sheet.image.pixels));
    py::capsule owner(pixels, [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
    // Moving the pixel vector out leaves the image's height and width as they were.
    const auto height = static_cast<py::ssize_t>(made.sheet.image.height);
    const auto width = static_cast<py::ssize_t>(made.sheet.image.width);
    // Naming owner as the base makes NumPy use the memory in place; without a base pybind11 would
    // copy it. Rows are packed: in an array 200 wide, pixel (y, x) starts at byte (y * 200 + x) *
    // 4.
    return py::array_t<std::uint8_t>({height, width, py::ssize_t{4}}, pixels->data(), owner);
}

py::object contact_sheet_png(const std::weak_ptr<PyVorlenFile>& parent, std::size_t clip_index,
                             const SheetOptions& options) {
    // The two flags ask for the PNG and for a quiet result when the file is closed, as a notebook
    // display should not fail on an old object.
    const MadeSheet made = make_sheet(parent, clip_index, options, true, true);
    if (made.closed || made.png.empty()) return py::none();
    const auto bytes = made.png.bytes();
    // Copies the data into the Python object, so made may go at the end of the function.
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The class arrives already declared; this only adds members. The texts are what Python's help()
// shows, so a change in behaviour has to be carried into them.
void register_clip(ClipClass& cls) {
    def_field(cls, "name", &Clip::name, "Name of the clip.");
    def_field(cls, "dialog", &Clip::dialog, "Dialog text of the clip.");
    def_field(cls, "action", &Clip::action, "Action text of the clip.");
    def_field(cls, "note", &Clip::note, "Note text of the clip.");
    def_field(cls, "mark_in", &Clip::mark_in, "Whether the clip's mark-in is set.");
    def_field(cls, "mark_in_pos", &Clip::mark_in_pos,
              "Timeline position of the mark-in; meaningful only when mark_in is set.");
    def_field(cls, "mark_out", &Clip::mark_out, "Whether the clip's mark-out is set.");
    def_field(cls, "mark_out_pos", &Clip::mark_out_pos,
              "Timeline position of the mark-out; meaningful only when mark_out is set.");
    def_field(cls, "hidden", &Clip::hidden, "Whether the clip is hidden.");
    def_field(cls, "color_idx", &Clip::color_idx, "Colour index of the clip (a stored -1 reads as 2**64 - 1).");
    // No parent check: the layer objects outlive their file and raise on every data access.
    def_readonly_property(
        cls, "layers", [](const PyClip& self) { return self.layer_wrappers; },
        "The clip's layers, in file order (a new list on every read).");
    // The parameter is a 32-bit integer: a Python int beyond that range, or a slice, fails
    // conversion with TypeError before layer_at runs.
    cls.def("__getitem__", &PyClip::layer_at, "The layer at this zero-based position; IndexError past the end.");
    cls.def("__str__", &PyClip::str, "The clip record as text, one line per field.");
    cls.def("__repr__", &PyClip::repr, "<VorlenClip \"NAME\" containing N layers>.");
    // The None defaults reach the function as empty optionals through pybind11/stl.h.
    cls.def("exposure_sheet", &exposure_sheet, py::arg("start") = py::none(), py::arg("stop") = py::none(),
            py::arg("format") = "json",
            "The clip's exposure sheet over [start, stop), by default its frame_range, as the text of\n"
            "exposure.json (format=\"json\") or exposure.csv (format=\"csv\") that vorlen-dump --unique\n"
            "writes: the project's size and frame rate, the clip's marks and range, and per layer its\n"
            "header and the runs of positions that show one picture file, <name_ascii>_e<entry>.png,\n"
            "one per distinct stored frame (stored frames with identical pixels share the first one's\n"
            "file). Names come as text and, as \"name_bytes\", exactly as the file holds them; folders\n"
            "and files exactly as a dump writes them. The CSV has one row per position and one column\n"
            "per layer, as text a spreadsheet shows as text: a cell that would begin with = + - @ gets\n"
            "a ' in front. Decodes the stored frames it names, as read_frame() does; other threads run\n"
            "meanwhile. ValueError for another format, and when an end left out makes the span longer\n"
            "than 1,048,576 positions.");
    def_readonly_property(cls, "frame_range", frame_range,
                          "The timeline positions the clip shows, as a range.\n\n"
                          "From mark_in_pos to mark_out_pos inclusive when both marks are set (empty when the\n"
                          "mark-out lies before the mark-in); otherwise from the first to the last position\n"
                          "that the layers' own frames cover (a layer's frames start at its frame_offset;\n"
                          "repeat modes do not widen it). Empty for a clip without layers or frames.");
    cls.def(
        "contact_sheet",
        [](const PyClip& self, std::optional<std::int64_t> start, std::optional<std::int64_t> stop, std::int64_t cell,
           const std::string& filter) {
            // release() gives up the reference that reinterpret_steal takes over, so the count
            // stays right. The typed result serves the signature: Python sees an array of uint8
            // instead of a plain object.
            return py::reinterpret_steal<py::array_t<std::uint8_t>>(
                contact_sheet_array(self.parent, self.clip_index, sheet_options(start, stop, cell, filter)).release());
        },
        py::arg("start") = py::none(), py::arg("stop") = py::none(), py::arg("cell") = default_sheet_cell,
        py::arg("filter") = "ink",
        "The clip's contact sheet as a new (height, width, 4) uint8 RGBA array (opaque).\n\n"
        "One row per layer, top first, labelled with its name, blend mode, opacity and flags; one\n"
        "column per timeline position of [start, stop) (by default frame_range), numbered along\n"
        "the top, the mark-in and mark-out columns lined in green and orange. A cell shows a\n"
        "thumbnail of the layer's frame over a checkerboard, `cell` pixels (8 to 512) on its long\n"
        "side. filter=\"ink\" (the default) colours each thumbnail pixel with the mean of the ink\n"
        "under it (premultiplied alpha) at the strongest alpha there, so that strokes narrower\n"
        "than a thumbnail pixel stay visible; filter=\"box\" is the exact area average with\n"
        "premultiplied alpha. A position showing the same stored drawing as the one before is\n"
        "held: a blue bar continues the run. Positions the layer does not cover stay blank;\n"
        "entries whose pixels cannot be read are crossed out in red. Labels name the flags in\n"
        "short form (inv, lt, st, lk, pl, pt) when the row is too low for them in full.\n"
        "Bands wrap at 4096 pixels, the columns spread evenly over the bands; a sheet above\n"
        "64 Mi pixels shows the positions that fit and names the rest at its foot. Its memory is\n"
        "its own pixels and the frames it reads, whatever size the frames claim.\n\n"
        "Frames are read on several threads (VORLEN_THREADS), each drawing once, by readers that\n"
        "keep together no more than cache_bytes (frames read_frame() keeps are left as they are).\n"
        "Raises ValueError for a cell size out of range, another filter or a stop before the\n"
        "start, ValueError on a closed file, KeyboardInterrupt on Ctrl-C. Other threads run meanwhile.");
    // The defaults repeat those of contact_sheet(). They must stay equal, or two calls without
    // arguments would describe different sheets.
    cls.def("contact_sheet_cells", &sheet_cells, py::arg("start") = py::none(), py::arg("stop") = py::none(),
            py::arg("cell") = default_sheet_cell, py::arg("filter") = "ink",
            "Where contact_sheet() with the same arguments puts its cells: a list of (layer index,\n"
            "position, kind, (x, y, width, height)) in the order they are read (position by position,\n"
            "layer by layer), kind one of \"picture\", \"held\", \"empty\", \"no_pixels\". Makes the\n"
            "sheet to find them.");
    // Notebooks look this method up by name to display an object; None tells them there is no PNG,
    // and they fall back to another form such as the repr.
    cls.def(
        "_repr_png_",
        [](const PyClip& self) {
            return py::reinterpret_steal<py::typing::Optional<py::bytes>>(
                contact_sheet_png(self.parent, self.clip_index, notebook_sheet_options()).release());
        },
        "The clip's contact sheet as PNG bytes, for notebooks: contact_sheet(cell=64), wrapped at\n"
        "2048 pixels and capped at 4 Mi pixels. None once the file is closed or gone.");
}
