#pragma once
// Speaker merges: stored as single edges "from speaker is in truth into speaker", possibly chained; resolved
// on every read, never stored resolved.
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "recorder_core/transcript/merge_error.hpp"

namespace recorder_core::transcript {

// From text -> into text, exactly as stored (ordered byte-wise by the from text).
using SpeakerMerges = std::map<std::string, std::string>;
// From text -> the key text at the end of its chain.
using ResolvedMerges = std::map<std::string, std::string>;

// Whether the edge `from` -> `into` may be added to `stored` (replacing a stored edge from the same text).
std::expected<void, MergeError> validate_merge(const SpeakerMerges& stored, std::string_view from,
                                               std::string_view into);

// Follows every chain between remote speakers to its end. Edges with "me" or with an unparsable text are
// ignored; a speaker on or leading into a cycle is left out.
ResolvedMerges resolve_merges(const SpeakerMerges& stored);

}  // namespace recorder_core::transcript
