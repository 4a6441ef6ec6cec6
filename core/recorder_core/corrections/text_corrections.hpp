#pragma once
// Display-time repair of German transcripts: the speech-to-text service at times hears an English word where
// a German speaker said its German counterpart. Stored segments are never changed; only what is shown and
// uploaded passes through here.
#include <string>
#include <string_view>

namespace recorder_core::corrections {

// For the language code "de" (exactly), a text that is nothing but "Cheers" or "Perfect" (ASCII letters in
// any case, optional trailing '.', ',', '!', '?', surrounding white space) becomes "Tschüss" or "Perfekt"
// followed by that punctuation, without the white space. Any other text, and any other language, comes back
// unchanged. Pure; safe on any thread.
std::string correct_text(std::string_view text, std::string_view language);

}  // namespace recorder_core::corrections
