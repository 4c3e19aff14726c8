/*
 * Gives Python its view of one layer: header fields as properties, frames as new numpy arrays,
 * iterators over timeline positions, and the list of stored entries shown at each position. The
 * wrapper keeps only a weak parent and two indexes, so calls start by finding the native layer
 * again, and the result of that lookup keeps the file object alive while the layer is in use. Code
 * that touches pixels gives up the interpreter lock before it takes the file's pixels_lock, while
 * Python objects are made with the interpreter lock held. get_frame() copies what cache_layer()
 * has decoded, whereas read_frame() and the iterators decode on demand through the file's reader.
 */
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include "buffer/buffer.hpp"
#include "container/format_error.hpp"
#include "data/clip.hpp"
#include "layer/clip_frame_range.hpp"
#include "layer/exposures.hpp"
#include "layer/layer.hpp"
#include "layer/position_span.hpp"
#include "module/py_objects.hpp"

// Raises ValueError through lock_parent() when the file object is gone, and IndexError when an
// index no longer fits. The clip index has to be checked first, because the layer list is read
// from that clip.
Held<Layer> PyLayer::get_layer() const {
    auto owner = lock_parent(parent);
    const auto& clips = owner->file->clips;
    if (clip_index >= clips.size()) throw py::index_error("Clip index is inaccessible / out of bounds.");
    const auto& layers = clips[clip_index]->layers;
    if (layer_index >= layers.size()) throw py::index_error("Layer index is inaccessible / out of bounds.");
    Layer* record = layers[layer_index].get();
    // The raw pointer stays usable because the owner travels with it: moving the shared_ptr hands
    // over the reference without dropping it. Callers must keep the Held for as long as they use
    // the record, not just copy the pointer out.
    return {std::move(owner), record};
}

// Returns this same wrapper and not a new one, so that calls can be chained and `with layer as x`
// binds the layer itself. shared_from_this() needs the object to be owned by a shared_ptr, which
// the holder type of LayerClass provides.
std::shared_ptr<PyLayer> PyLayer::cache_layer() {
    const auto layer = get_layer();
    layer.owner->decode([&](DecodeControl& control) {
        // Checked inside decode(), with pixels_lock already held, so that a close() in another
        // thread cannot come between the check and the decoding.
        layer.owner->check_readable();
        layer->cache_layer_contents(control, decode_threads());
    });
    return shared_from_this();
}

std::shared_ptr<PyLayer> PyLayer::release_layer() {
    const auto layer = get_layer();
    {
        // Waits for a decode that runs in another thread.
        py::gil_scoped_release released;
        // Taken only after the interpreter lock is given up: a running decode may need that lock
        // back before it can finish, and waiting here while holding it would block both threads.
        // Destruction runs in reverse, so pixels_lock is free again before this thread waits for
        // the interpreter.
        std::lock_guard guard(layer.owner->pixels_lock);
        // Decoded frames live in two places, the file's reader and the layer itself. Both are
        // emptied under one hold of the lock, so no other decode or read sees only one of them
        // cleared.
        layer.owner->reader.forget(*layer);
        layer->clear_layer_contents();
    }
    return shared_from_this();
}

namespace {

// A new (height, width, 4) array for one frame of the project.
py::array_t<std::uint8_t> frame_array(const FileInfo& info) {
    // The load bounds width x height x 4, but a size with one side 0 passes that bound
    // whatever the other side holds, and numpy takes each side as a signed size.
    constexpr auto max_dimension = static_cast<std::uint64_t>(std::numeric_limits<py::ssize_t>::max() / 4);
    // A side within the limit stays positive or zero when cast to ssize_t, and a row of width x 4
    // bytes still fits in one. With a 64-bit ssize_t the limit is 2305843009213693951.
    if (info.width > max_dimension || info.height > max_dimension) {
        throw format_error(
            fmt::format("project image size {} x {} is too large for a frame array", info.width, info.height));
    }
    // Height comes first because numpy's default order is row by row: channel c of pixel (x, y) is
    // at byte (y * width + x) * 4 + c. With width 3, pixel (2, 1) starts at byte 20.
    return py::array_t<std::uint8_t>(
        {static_cast<py::ssize_t>(info.height), static_cast<py::ssize_t>(info.width), py::ssize_t{4}});
}

// A new frame array that `fill` fills (given its pixels, it says whether the frame has
// any), or None. The array is made first, with the interpreter lock.
template <typename Fill>
py::object filled_frame(const FileInfo& info, Fill&& fill) {
    py::array_t<std::uint8_t> out = frame_array(info);
    // The new array's memory is not zeroed, so `fill` must write every byte before it returns
    // true. On false, or when `fill` throws, the array is dropped and Python never sees it.
    if (!fill(std::span<std::uint8_t>(out.mutable_data(), static_cast<std::size_t>(out.size())))) return py::none();
    return out;
}

}  // namespace

py::object PyLayer::get_frame(std::int64_t frame_index) const {
    const auto layer = get_layer();
    const FileInfo& info = layer.owner->file->info;
    // Most frames asked for are there: the array is filled with the file's pixels lock held.
    return filled_frame(info, [&](std::span<std::uint8_t> pixels) {
        py::gil_scoped_release released;
        std::lock_guard guard(layer.owner->pixels_lock);
        // The pointer refers to the layer's own cache, which release_layer() clears under the same
        // lock. It must therefore be looked up and copied from within one hold of the lock.
        const frame_cache* frame = layer->get_cache_at_frame(frame_index);
        if (frame == nullptr || !frame->has_value()) return false;
        copy_frame(**frame, info.width, pixels);
        return true;
    });
}

// Unlike get_frame(), this leaves both locks to decode(), so the lambda given to filled_frame()
// must not take pixels_lock itself: the mutex is not recursive.
py::object PyLayer::read_frame(std::int64_t frame_index) const {
    const auto layer = get_layer();
    const FileInfo& info = layer.owner->file->info;
    return filled_frame(info, [&](std::span<std::uint8_t> pixels) {
        // decode() takes a function that returns nothing, so the outcome comes back through this
        // flag. It stays false when the reader gives no frame, and the caller then gets None.
        bool shown = false;
        layer.owner->decode([&](DecodeControl& control) {
            layer.owner->check_readable();
            // The shared_ptr keeps the frame alive for the length of the copy, whether or not the
            // reader goes on holding it.
            const std::shared_ptr<const Frame> frame = layer.owner->reader.read(*layer, frame_index, control);
            if (frame) {
                copy_frame(*frame, info.width, pixels);
                shown = true;
            }
        });
        return shown;
    });
}

namespace {

using frame_or_none = py::typing::Optional<py::array_t<std::uint8_t>>;

// Frames of a layer in timeline order over [start, stop): (position, array) pairs, or
// the arrays alone.
template <bool WithPositions>
class FrameIterator {
public:
    using item = std::conditional_t<WithPositions, py::typing::Tuple<std::int64_t, frame_or_none>, frame_or_none>;

    // Holding the wrapper does not hold the file, which the wrapper knows only weakly. If the
    // VorlenFile goes away during a loop, the next read raises ValueError.
    FrameIterator(std::shared_ptr<const PyLayer> layer, std::int64_t start, std::int64_t stop)
        : layer_(std::move(layer)), next_(start), stop_(stop) {}

    item next() {
        if (next_ >= stop_) throw py::stop_iteration();
        // The position advances before the read, so after a read that raises, a further call goes
        // on with the following position. The increment cannot overflow, since next_ is below
        // stop_ here.
        const std::int64_t position = next_++;
        py::object frame = layer_->read_frame(position);
        if constexpr (WithPositions)
            return py::reinterpret_steal<item>(py::make_tuple(position, frame).release());
        else
            return py::reinterpret_steal<item>(frame.release());
    }

private:
    std::shared_ptr<const PyLayer> layer_;
    std::int64_t next_;
    std::int64_t stop_;
};

using PositionedFrames = FrameIterator<true>;
using LayerFrames = FrameIterator<false>;

// The layer's own entries: frame_offset up to frame_offset + entries.
std::pair<std::int64_t, std::int64_t> own_entries(const PyLayer& self) {
    const auto layer = self.get_layer();
    // frame_offset is a 32-bit value and contents a vector: no overflow.
    const std::optional<FrameRange> range = layer_frame_range(*layer);
    // FrameRange includes its last position, while callers expect an exclusive end, hence the + 1.
    // A layer at offset -2 with 5 entries has first -2 and last 2 and gives (-2, 3). Without a
    // range both ends are frame_offset, which makes an empty span.
    return range ? std::pair{range->first, range->last + 1} : std::pair{layer->frame_offset, layer->frame_offset};
}

// Each end falls back on its own, and given ends are not cut to the layer's entries. With own
// entries (-2, 3), frames(stop=6) reads the 8 positions -2 to 5, the last three following the
// repeat-out mode. The layer is looked up here, so a file that is gone raises at this call and not
// at the first step.
PositionedFrames frames_of(const PyLayer& self, std::optional<std::int64_t> start, std::optional<std::int64_t> stop) {
    const auto [first, end] = own_entries(self);
    return PositionedFrames(self.shared_from_this(), start.value_or(first), stop.value_or(end));
}

template <typename Iterator>
void register_iterator(LayerClass& cls, const char* name, const char* doc, const char* next_doc) {
    // The class is nested in the layer's class and has no constructor for Python. For the
    // reference that __iter__ returns, pybind11 finds the Python object already registered at that
    // address, so a loop continues from the iterator's current position.
    py::class_<Iterator>(cls, name, doc)
        .def("__iter__", [](Iterator& self) -> Iterator& { return self; }, "Returns the iterator itself.")
        .def("__next__", &Iterator::next, next_doc);
}

using entries_or_none = py::typing::List<py::typing::Optional<py::int_>>;

// For each position of [start, stop), the stored entry shown there or None.
entries_or_none exposures_of(const PyLayer& self, std::optional<std::int64_t> start, std::optional<std::int64_t> stop) {
    const auto layer = self.get_layer();
    const PositionSpan span = clip_span(*layer.owner->file->clips.at(self.clip_index), start, stop);
    // The count is unsigned 64-bit and is cast to a signed size below, so a count of 2^63 would
    // turn negative there.
    if (span.count() > static_cast<std::uint64_t>(std::numeric_limits<py::ssize_t>::max()))
        throw py::value_error(fmt::format("{} positions are too many for one list", span.count()));
    const Exposures exposures(*layer);
    py::list out(static_cast<py::ssize_t>(span.count()));
    py::ssize_t i = 0;
    for (const std::int64_t position : span) {
        const auto entry = exposures.at(position);
        // The test is for presence, not value: entry 0 becomes the integer 0 and not None.
        py::object item = entry ? py::object(py::int_(*entry)) : py::object(py::none());
        // PyList_SET_ITEM takes over the reference that release() gives up and does not drop a
        // previous item. That fits only a new list whose slots are still empty, each filled once.
        PyList_SET_ITEM(out.ptr(), i++, item.release().ptr());
    }
    return py::reinterpret_steal<entries_or_none>(out.release());
}

}  // namespace

std::string PyLayer::str() const { return get_layer()->info_text(); }

std::string PyLayer::repr() const {
    const auto frames = get_layer()->frames_amount;
    // The temporary from get_layer() lives until the whole return expression is done, so the name
    // stays valid while it is formatted. The number is the header's frames_amount, not the count
    // of entries that own_entries() goes by.
    return fmt::format("<VorlenLayer \"{}\" containing {} frames>", get_layer()->name, frames);
}

namespace {

}  // namespace

void register_layer(LayerClass& cls) {
    // Both iterator classes are registered before the methods that return them, so that the
    // signatures pybind11 builds for those methods show the Python class names.
    register_iterator<PositionedFrames>(cls, "PositionedFrames",
                                        "Iterator of (position, frame) pairs in timeline order (VorlenLayer.frames()).",
                                        "The next (position, array) pair; the array is None where the frame has no pixels.");
    register_iterator<LayerFrames>(cls, "LayerFrames", "Iterator of a layer's frames in order (iter(layer)).",
                                   "The next frame's array, or None where the frame has no pixels.");
    def_field(cls, "name", &Layer::name, "Name of the layer.");
    def_field(cls, "name_ascii", &Layer::name_ascii, "The layer's name in ASCII, as stored beside the name.");
    def_field(cls, "first_frame_num", &Layer::first_frame_num, "First frame number, as stored in the layer header.");
    def_field(cls, "frame_offset", &Layer::frame_offset,
              "Timeline position at which the layer's first frame is shown (may be negative).");
    def_field(cls, "frames_amount", &Layer::frames_amount, "Number of frames, as stored in the layer header.");
    def_field(cls, "blend_mode", &Layer::blend_mode, "How the layer combines with the layers below it.");
    def_field(cls, "repeat_in_type", &Layer::repeat_in_type, "What the layer shows before its first frame.");
    def_field(cls, "repeat_out_type", &Layer::repeat_out_type, "What the layer shows after its last frame.");
    def_field(cls, "group_id", &Layer::group_id, "Group the layer belongs to.");
    def_field(cls, "opacity", &Layer::opacity, "Opacity in percent, 0 to 100.");
    def_field(cls, "invisible", &Layer::invisible, "Whether the layer is hidden.");
    def_field(cls, "lighttable", &Layer::lighttable, "Whether the layer is shown on the light table.");
    def_field(cls, "stencil", &Layer::stencil, "Whether the layer is a stencil.");
    def_field(cls, "locked", &Layer::locked, "Whether the layer is locked.");
    def_field(cls, "position_locked", &Layer::position_locked, "Whether the layer's position is locked.");
    def_field(cls, "preserve_trans", &Layer::preserve_trans, "Whether the layer preserves transparency.");
    cls.def("__str__", &PyLayer::str, "The layer header as text, one line per field.");
    cls.def("__repr__", &PyLayer::repr, "<VorlenLayer \"NAME\" containing N frames>.");
    cls.def("cache_layer", &PyLayer::cache_layer,
            "Decodes every frame of the layer (on all cores, see VORLEN_THREADS) and keeps them until\n"
            "release_layer(); returns the layer. Other threads run meanwhile; Ctrl-C raises\n"
            "KeyboardInterrupt, keeping the frames decoded so far.");
    cls.def("release_layer", &PyLayer::release_layer, "Drops the layer's decoded frames; returns the layer.");
    cls.def("get_frame", &PyLayer::get_frame, py::arg("frame index"),
            "The frame shown at this timeline position, as a new (height, width, 4) uint8 RGBA array.\n\n"
            "Positions before the first or after the last frame follow repeat_in_type and\n"
            "repeat_out_type; where those show nothing the array is all zeros. Returns None when the\n"
            "frame has not been decoded (call cache_layer() first) or could not be decoded.");
    // The index is a timeline position, not a place in a sequence: layer[-1] is the position just
    // before 0, not the last frame.
    cls.def("__getitem__", &PyLayer::get_frame, "The same as get_frame(n).");
    cls.def(
        "read_frame",
        [](const PyLayer& self, std::int64_t frame) {
            return py::reinterpret_steal<frame_or_none>(self.read_frame(frame).release());
        },
        py::arg("frame"),
            "The frame shown at this timeline position as a new (height, width, 4) uint8 RGBA array,\n"
            "decoding only what it needs: its stored frame and the earlier frames whose blocks it\n"
            "references. Positions resolve as in get_frame. Frames held by cache_layer() are used as\n"
            "they are; others are decoded and kept within the file's cache_bytes budget.\n\n"
            "Returns None where the frame's data is damaged. Raises ValueError on a closed file and\n"
            "KeyboardInterrupt when Ctrl-C arrives during a long decode. Other threads run meanwhile.");
    cls.def("frames", &frames_of, py::arg("start") = py::none(), py::arg("stop") = py::none(),
            "An iterator of (position, array) pairs in timeline order over [start, stop), by default\n"
            "the layer's own entries (frame_offset up to frame_offset plus their number). Frames are\n"
            "read as read_frame() reads them, so a layer of any length iterates within the file's\n"
            "cache_bytes budget; the array is None where a frame's data is damaged.");
    // Without this method Python would iterate through __getitem__, starting at position 0
    // whatever frame_offset is, and would copy only frames already cached. Each call makes a new
    // iterator, so loops over one layer do not disturb each other.
    cls.def(
        "__iter__",
        [](const PyLayer& self) {
            const auto [first, end] = own_entries(self);
            return LayerFrames(self.shared_from_this(), first, end);
        },
        "Iterates the arrays of frames(): the frame of each of the layer's own entries, in order.");
    cls.def("exposures", &exposures_of, py::arg("start") = py::none(), py::arg("stop") = py::none(),
            "For each timeline position of [start, stop), by default the clip's frame_range, the index\n"
            "in the layer's own entries of the stored frame (a DBOD or SRAW entry) whose pixels the\n"
            "position shows, with repeats, loops, ping-pong, random runs, holds and the repeat-in and\n"
            "repeat-out modes resolved as read_frame() resolves them; None where the layer shows\n"
            "nothing. Decodes no pixels. ValueError when an end left out makes the span longer than\n"
            "1,048,576 positions.");
    // Python does not call __exit__ when __enter__ raises, so after an interrupt here the frames
    // decoded so far stay until release_layer().
    cls.def("__enter__", &PyLayer::cache_layer, "Decodes the layer's frames (cache_layer()); returns the layer.");
    // The lambda returns nothing, which Python reads as None, so an exception from the block
    // carries on. Uses are not counted: leaving an inner block also drops the frames that an outer
    // block on the same layer cached.
    cls.def(
        "__exit__", [](PyLayer& self, const py::args&) { self.release_layer(); },
        "Drops the decoded frames (release_layer()); exceptions are not suppressed.");
    cls.def(
        "_repr_png_",
        [](const PyLayer& self) {
            std::optional<std::pair<std::int64_t, std::int64_t>> entries;
            // The parent and both indexes are tested by hand because get_layer() would raise, and
            // a notebook asking for a picture should get None instead.
            if (auto owner = self.parent.lock(); owner && self.clip_index < owner->file->clips.size()) {
                const auto& layers = owner->file->clips[self.clip_index]->layers;
                if (self.layer_index < layers.size()) entries = own_entries(self);
            }
            if (!entries) return py::reinterpret_steal<py::typing::Optional<py::bytes>>(py::none().release());
            SheetOptions options = notebook_sheet_options();
            options.start = entries->first;
            options.stop = entries->second;
            // Restricts the sheet to this layer's row; start and stop above carry the same
            // exclusive end that own_entries() returns.
            options.layers = {self.layer_index};
            return py::reinterpret_steal<py::typing::Optional<py::bytes>>(
                contact_sheet_png(self.parent, self.clip_index, options).release());
        },
        "A strip of the layer's own entries (frame_offset onwards) as PNG bytes, for notebooks:\n"
        "its row of its clip's contact sheet, cells 64 pixels on the long side. None once the file\n"
        "is closed or gone.");
}
