#include "recorder_core/transcript/transcript_assembly.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

namespace recorder_core::transcript {
namespace {

// Numbers the output track's speakers by the first appearance of their label; a missing label is one
// distinct value of its own.
class SpeakerLabelRegister {
  public:
    SpeakerKey key_for(const std::optional<std::string>& label) {
        if (!label) {
            if (!unlabelled_) {
                unlabelled_ = next_number();
            }
            return SpeakerKey::remote(*unlabelled_);
        }
        auto [entry, inserted] = labelled_.try_emplace(*label, 0);
        if (inserted) {
            entry->second = next_number();
        }
        return SpeakerKey::remote(entry->second);
    }

  private:
    // One more than the number of distinct labels seen. More than 2^32 - 1 distinct labels cannot fit in
    // memory, so the count never leaves the 32-bit range.
    std::uint32_t next_number() { return ++count_; }

    std::unordered_map<std::string, std::uint32_t> labelled_;
    std::optional<std::uint32_t> unlabelled_;
    std::uint32_t count_ = 0;
};

// True when a piece starting at `start` follows a piece ending at `end` closely enough to join it. The
// difference is NaN for a NaN on either side and for infinities of one sign, and NaN never joins.
bool within_join_gap(double start, double end) {
    return start - end <= join_gap_seconds;
}

// The larger end, where a NaN on one side yields the other side.
double later_end(double a, double b) {
    return std::fmax(a, b);
}

// A sort key that orders doubles by IEEE 754 total order (-inf < -0.0 < +0.0 < +inf), with a NaN start
// ranking as +0.0: negative values get their magnitude bits flipped so that integer order matches.
std::int64_t start_order_key(double start) {
    if (std::isnan(start)) {
        start = 0.0;
    }
    auto bits = std::bit_cast<std::int64_t>(start);
    auto magnitude_mask = static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    return bits ^ magnitude_mask;
}

std::vector<KeyedWord> keyed(std::span<const Word> words, auto&& speaker_of) {
    std::vector<KeyedWord> result;
    result.reserve(words.size());
    for (const auto& word : words) {
        result.push_back(KeyedWord{word.text, speaker_of(word), word.start, word.end});
    }
    return result;
}

}  // namespace

std::vector<Segment> merge_track_words(std::span<const Word> mic_words, std::span<const Word> out_words) {
    auto mic = keyed(mic_words, [](const Word&) { return SpeakerKey::me(); });
    SpeakerLabelRegister labels;
    auto out = keyed(out_words, [&](const Word& word) { return labels.key_for(word.speaker); });

    std::vector<Segment> segments = group_words_into_segments(mic);
    std::vector<Segment> out_segments = group_words_into_segments(out);
    segments.insert(segments.end(), std::make_move_iterator(out_segments.begin()),
                    std::make_move_iterator(out_segments.end()));

    std::ranges::stable_sort(segments, [](const Segment& a, const Segment& b) {
        auto key_a = start_order_key(a.start);
        auto key_b = start_order_key(b.start);
        return key_a != key_b ? key_a < key_b : a.speaker < b.speaker;
    });
    return coalesce_segments(std::move(segments));
}

std::vector<Segment> group_words_into_segments(std::span<const KeyedWord> words) {
    std::vector<Segment> segments;
    double previous_end = 0.0;
    for (const auto& word : words) {
        bool joins = !segments.empty() && segments.back().speaker == word.speaker &&
                     within_join_gap(word.start, previous_end);
        if (joins) {
            Segment& open = segments.back();
            open.text.append(" ").append(word.text);
            open.end = later_end(open.end, word.end);
        } else {
            segments.push_back(Segment{word.text, word.speaker, word.start, word.end});
        }
        previous_end = word.end;
    }
    return segments;
}

std::vector<Segment> coalesce_segments(std::vector<Segment> segments) {
    std::vector<Segment> result;
    result.reserve(segments.size());
    for (auto& segment : segments) {
        bool joins = !result.empty() && result.back().speaker == segment.speaker &&
                     within_join_gap(segment.start, result.back().end);
        if (!joins) {
            result.push_back(std::move(segment));
            continue;
        }
        Segment& last = result.back();
        last.end = later_end(last.end, segment.end);
        if (!last.text.empty() && !segment.text.empty()) {
            last.text.append(" ");
        }
        last.text.append(segment.text);
    }
    return result;
}

}  // namespace recorder_core::transcript
