#include "support/speech_track.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testing_support {

void write_speech_track(const std::filesystem::path& path, std::string_view text) {
    const auto spoken = path.string() + ".espeak.wav";
    // The text is a fixture of ours without quotes; the paths are temporary folders.
    const std::string command = "espeak-ng -v de -w '" + spoken + "' '" + std::string(text) + "' && sox '" +
                                spoken + "' -r 16000 -c 1 -b 16 -e signed-integer '" + path.string() +
                                "' && rm -f '" + spoken + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("cannot make the speech track " + path.string());
    }
}

}  // namespace testing_support
