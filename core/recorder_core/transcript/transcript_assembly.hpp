#pragma once
// Turns the word lists of a call's two tracks into one transcript: runs of words of one speaker become
// segments, in time order. The microphone track is the user; the output track holds the other side, whose
// speakers the service tells apart by a label on each word and who are numbered here from 1.
//
// Pure functions without shared state: safe on any thread. They cannot fail; odd input (NaN or infinite
// times, empty words, ends before starts) is carried through as it came.
#include <span>
#include <string>
#include <vector>

#include "recorder_core/transcript/segment.hpp"
#include "recorder_core/transcript/speaker_key.hpp"
#include "recorder_core/transcript/word.hpp"

namespace recorder_core::transcript {

// A recognised word whose service label has been replaced by the speaker it stands for.
struct KeyedWord {
    std::string text;
    SpeakerKey speaker;
    double start = 0.0;
    double end = 0.0;
};

// Largest gap in seconds between two pieces of one speaker that still belong to one segment (inclusive).
inline constexpr double join_gap_seconds = 1.5;

// The whole transcript of a call: every microphone word is the user; output words are numbered by the order
// in which their label first appears (all unlabelled words share one number). Both tracks are grouped, sorted
// stably by start (NaN as +0.0, otherwise IEEE total order) and then speaker, and neighbours are joined.
std::vector<Segment> merge_track_words(std::span<const Word> mic_words, std::span<const Word> out_words);

// Consecutive words of one speaker whose start is at most join_gap_seconds after the previous word's end form
// one segment (text: the words joined by single blanks; end: the largest word end). A NaN gap always splits.
std::vector<Segment> group_words_into_segments(std::span<const KeyedWord> words);

// Joins each segment into the previous one when both have the same speaker and it starts at most
// join_gap_seconds after the previous one's running end (overlaps join; a NaN gap does not).
std::vector<Segment> coalesce_segments(std::vector<Segment> segments);

}  // namespace recorder_core::transcript
