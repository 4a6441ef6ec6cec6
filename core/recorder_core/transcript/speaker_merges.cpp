/*
 * Checks a proposed speaker merge and resolves the stored merges, both by walking from->into edges
 * with chain_end. validate_merge tests the map as it would look with the new edge, so a cycle
 * closed by that edge is refused before it is stored. resolve_merges first drops every edge that
 * touches "me" or an unparsable text, then keeps each from text whose chain ends.
 */
#include "recorder_core/transcript/speaker_merges.hpp"

#include "recorder_core/transcript/speaker_key.hpp"

namespace recorder_core::transcript {
namespace {

// Follows `from` through `edges` at most edges.size() + 1 times. More steps than edges means the walk came
// back to a text it passed before: none. Otherwise the text where the chain ends.
std::optional<std::string> chain_end(const std::map<std::string, std::string>& edges,
                                     const std::string& from) {
    // A pointer rather than a copy, since every text it points to lives in `edges` or is `from`
    // for the whole walk.
    const std::string* current = &from;
    // A chain without a cycle crosses at most edges.size() edges, and the step after the last one
    // finds the end: with a->b and b->c the loop looks up a, b and c and returns c on its third
    // pass.
    for (std::size_t step = 0; step <= edges.size(); ++step) {
        auto next = edges.find(*current);
        if (next == edges.end()) {
            return *current;
        }
        current = &next->second;
    }
    return std::nullopt;
}

}  // namespace

std::expected<void, MergeError> validate_merge(const SpeakerMerges& stored, std::string_view from,
                                               std::string_view into) {
    auto check_side = [](std::string_view text) -> std::expected<void, MergeError> {
        auto key = SpeakerKey::parse(text);
        if (!key) {
            return std::unexpected(MergeError{MergeError::UnknownSpeaker{std::string(text)}});
        }
        if (key->is_me()) {
            return std::unexpected(MergeError{MergeError::Me{}});
        }
        return {};
    };
    if (auto ok = check_side(from); !ok) {
        return ok;
    }
    if (auto ok = check_side(into); !ok) {
        return ok;
    }
    // Compared as texts, so two spellings of one key pass this check as different speakers.
    if (from == into) {
        return std::unexpected(MergeError{MergeError::SameSpeaker{}});
    }
    // Only the chain that starts at `from` is walked, on a copy with the edge inserted or
    // replaced, so a cycle elsewhere in `stored` does not refuse this merge.
    SpeakerMerges extended = stored;
    extended.insert_or_assign(std::string(from), std::string(into));
    if (!chain_end(extended, std::string(from))) {
        return std::unexpected(MergeError{MergeError::Cycle{}});
    }
    return {};
}

ResolvedMerges resolve_merges(const SpeakerMerges& stored) {
    auto is_remote = [](const std::string& text) {
        auto key = SpeakerKey::parse(text);
        return key && key->is_remote();
    };
    // Filtering first cuts chains at a dropped edge: with remote:1->remote:2 and remote:2->me,
    // remote:1 resolves to remote:2.
    SpeakerMerges kept;
    for (const auto& [from, into] : stored) {
        if (is_remote(from) && is_remote(into)) {
            kept.emplace(from, into);
        }
    }
    ResolvedMerges resolved;
    // A from text whose walk meets a cycle is left out; an into text that is not itself a from
    // text is where its chain ends.
    for (const auto& [from, into] : kept) {
        if (auto end = chain_end(kept, from)) {
            resolved.emplace(from, std::move(*end));
        }
    }
    return resolved;
}

}  // namespace recorder_core::transcript
