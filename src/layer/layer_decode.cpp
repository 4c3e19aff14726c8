// Decoding every stored frame of a layer, on several threads when it has them.
// DBOD frames are independent; an SRAW frame waits only for the frames whose
// blocks it references. Frames are taken in order, so a frame only ever waits
// for frames that a running worker already holds. The results, the diagnostics
// (replayed in frame order) and the first error are those of decoding one frame
// after the other.

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/diagnostic_sink.hpp"
#include "base/usable_cores.hpp"
#include "layer/decode_control.hpp"
#include "layer/layer.hpp"
#include "layer/stored_positions.hpp"

namespace {

enum class FrameState : std::uint8_t { pending, done, skipped };

// A frame that a stopped decode passed over was referenced: the referencing frame
// is passed over too.
struct reference_skipped {};

struct LayerJob {
    Layer& layer;
    std::vector<std::atomic<FrameState>> state;
    std::vector<CollectingSink> lines;
    std::vector<std::exception_ptr> errors;
    std::vector<char> decoded;  // by this call
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_error;
    std::atomic<bool> stop{false};

    explicit LayerJob(Layer& layer)
        : layer(layer),
          state(layer.frame_to_buffer.size()),
          lines(layer.frame_to_buffer.size()),
          errors(layer.frame_to_buffer.size()),
          decoded(layer.frame_to_buffer.size(), 0),
          first_error(layer.frame_to_buffer.size()) {}

    std::size_t frames() const noexcept { return state.size(); }

    void wait_for(std::size_t position) {
        FrameState s = state[position].load(std::memory_order_acquire);
        while (s == FrameState::pending) {
            state[position].wait(FrameState::pending, std::memory_order_acquire);
            s = state[position].load(std::memory_order_acquire);
        }
        if (s == FrameState::skipped) throw reference_skipped{};
    }

    void finish(std::size_t position, FrameState s) {
        state[position].store(s, std::memory_order_release);
        state[position].notify_all();
    }
};

// References read the layer's caches, once the referenced frame is finished.
class WaitingCaches final : public ReferencedFrames {
public:
    explicit WaitingCaches(LayerJob& job) : job_(job), caches_(job.layer.weak_from_this()) {}
    Target target(std::uint64_t frame_position, std::uint64_t frames_back) override {
        if (frames_back <= frame_position && frame_position - frames_back < job_.frames())
            job_.wait_for(frame_position - frames_back);
        return caches_.target(frame_position, frames_back);
    }

private:
    LayerJob& job_;
    LayerCaches caches_;
};

// Decodes the stored frame at `position` into its buffer unless it holds pixels;
// whether it decoded.
bool decode_one(LayerJob& job, std::size_t position) {
    frame_entry* entry = job.layer.stored_entry(position);
    ScopedSink sink(job.lines[position]);
    if (auto* dbod = std::get_if<Buffer_DBOD>(entry)) {
        if (dbod->has_buffer()) return false;
        dbod->unroll_source_to_cache();
        return true;
    }
    if (auto* sraw = std::get_if<Buffer_SRAW>(entry)) {
        if (sraw->has_buffer()) return false;
        if (std::get_if<std::vector<byte_span>>(&sraw->source) == nullptr) {
            sraw->unroll_source_to_cache();  // reports the missing source
            return true;
        }
        WaitingCaches earlier(job);
        sraw->cache = sraw->decode(earlier, &sraw->block_size);
        return true;
    }
    return false;
}

// Takes frames in order until none is left; `control`, on the calling thread, is asked
// before each frame whether to stop.
void worker(LayerJob& job, DecodeControl* control = nullptr) {
    for (;;) {
        if (control != nullptr && !job.stop.load() && control->should_stop()) job.stop = true;
        const std::size_t position = job.next.fetch_add(1);
        if (position >= job.frames()) return;
        if (job.stop.load() || position > job.first_error.load()) {
            job.finish(position, FrameState::skipped);
            continue;
        }
        FrameState outcome = FrameState::done;
        try {
            job.decoded[position] = decode_one(job, position);
        } catch (const reference_skipped&) {
            outcome = FrameState::skipped;
        } catch (...) {
            job.errors[position] = std::current_exception();
            std::size_t seen = job.first_error.load();
            while (position < seen && !job.first_error.compare_exchange_weak(seen, position)) {
            }
        }
        job.finish(position, outcome);
    }
}

}  // namespace

std::size_t decode_threads() {
    if (const char* text = std::getenv("VORLEN_THREADS")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && n > 0) return std::min<unsigned long>(n, 256);
    }
    return usable_cores();
}

void Layer::cache_layer_contents() {
    DecodeControl run_to_the_end;
    cache_layer_contents(run_to_the_end, decode_threads());
}

void Layer::cache_layer_contents(DecodeControl& control, std::size_t threads) {
    LayerJob job(*this);
    const std::size_t frames = job.frames();
    if (frames == 0) return;
    // No more threads than the machine runs at once (oneTBB would not start them).
    threads = std::clamp<std::size_t>(threads, 1, frames);
    threads = std::min(threads, static_cast<std::size_t>(std::max(1, oneapi::tbb::info::default_concurrency())));

    if (threads == 1) {
        // On the calling thread, one entry after the other, asking between frames
        // whether to go on. A repeat decodes its target when that holds no pixels.
        for (auto& entry : contents) {
            if (!entry) continue;
            if (control.should_stop()) throw decode_stopped();
            std::visit(
                [](auto& buffer) {
                    using Kind = std::decay_t<decltype(buffer)>;
                    if constexpr (std::is_same_v<Kind, Buffer_SRAW_Repeat>) {
                        std::visit(
                            [](auto* target) {
                                if (target && !target->has_buffer()) target->unroll_source_to_cache();
                            },
                            buffer.ref);
                    } else if (!buffer.has_buffer()) {
                        buffer.unroll_source_to_cache();
                    }
                },
                *entry);
        }
        return;
    }

    // The calling thread decodes too, and asks between its frames whether to go on.
    if (control.should_stop()) throw decode_stopped();
    oneapi::tbb::task_arena arena(static_cast<int>(threads), 1);
    oneapi::tbb::task_group group;
    arena.execute([&] {
        for (std::size_t i = 1; i < threads; ++i) group.run([&job] { worker(job); });
        worker(job, &control);
        group.wait();
    });

    // What one entry after the other would have left and said: nothing after the first
    // error. A repeat of a frame without pixels decodes it again, saying it all again.
    const std::size_t first_error = job.first_error.load();
    const stored_position_map position_of = stored_positions(*this);
    std::size_t position = 0;
    for (std::size_t i = 0; i < contents.size() && position <= first_error && position < frames; ++i) {
        if (!contents[i]) continue;
        if (auto* repeat = std::get_if<Buffer_SRAW_Repeat>(contents[i].get())) {
            auto it = position_of.find(shown_buffer(*repeat));
            if (it != position_of.end() && it->second < position && !repeat->get_ref_cache()->has_value() &&
                job.decoded[it->second])
                job.lines[it->second].replay(current_sink());
            continue;
        }
        job.lines[position].replay(current_sink());
        ++position;
    }
    for (std::size_t p = first_error + 1; p < frames; ++p) {
        if (!job.decoded[p]) continue;
        std::visit([](auto& buffer) { buffer.clear_cache(); }, *contents[frame_to_buffer[p]]);
    }
    if (job.first_error.load() < frames) std::rethrow_exception(job.errors[job.first_error.load()]);
    if (job.stop) throw decode_stopped();
}
