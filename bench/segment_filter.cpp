// Silence and repetition filter over a long 16 kHz WAV file: the time per
// transcript line and the read volume, for an hour of audio with a line every
// three seconds (what a long recording gives).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "transcription/segment_cleaning.h"

using namespace nabrisk::transcription;

int main() {
    const std::size_t seconds = 3600, rate = 16000;
    auto dir = std::filesystem::temp_directory_path() / "nabrisk-bench-segment-filter";
    std::filesystem::create_directories(dir);
    std::string path = (dir / "track_0.wav").string();
    {
        std::ofstream out(path, std::ios::binary);
        auto le32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto le16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        // 3600 s × 16000 samples per second × 2 bytes gives 115,200,000 bytes, which fits in 32
        // bits.
        std::uint32_t data_len = static_cast<std::uint32_t>(seconds * rate * 2);
        out.write("RIFF", 4);
        // The RIFF size counts everything after this field: 36 header bytes plus the data.
        le32(36 + data_len);
        out.write("WAVEfmt ", 8);
        // fmt chunk: 16 bytes, PCM, mono, 16000 Hz, 32000 bytes/s, 2-byte frames, 16 bits; written
        // in host order, so a little-endian host is assumed.
        le32(16), le16(1), le16(1), le32(rate), le32(rate * 2), le16(2), le16(16);
        out.write("data", 4);
        le32(data_len);
        // A fixed seed makes every run filter the same audio.
        std::mt19937 rng(7);
        std::vector<std::int16_t> block(rate);
        for (std::size_t s = 0; s < seconds; ++s) {
            // Speech-like noise; every tenth three-second stretch is silent.
            bool silent = (s / 3) % 10 == 9;
            // Noise values lie in [-2000, 1999]; silent seconds are exactly zero.
            for (auto& v : block) v = silent ? 0 : static_cast<std::int16_t>(static_cast<int>(rng() % 4000) - 2000);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
        }
    }
    std::vector<Segment> lines;
    // One 2.9 s line every 3 s gives 1200 lines for the hour.
    for (std::size_t t = 0; t + 3 <= seconds; t += 3)
        lines.push_back(Segment{double(t), double(t) + 2.9, (t / 3) % 7 < 4 ? "Thank you." : "line " + std::to_string(t)});
    const std::size_t count = lines.size();

    auto wav = open_wav_data(path);
    if (!wav) {
        std::fprintf(stderr, "open failed: %s\n", wav.error().c_str());
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    // lines is moved in, which is why its size was saved beforehand.
    auto kept = filter_segments(std::move(lines), &*wav);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("lines %zu, kept %zu, audio %zu s (%.0f MiB)\n", count, kept.size(), seconds,
                seconds * rate * 2 / 1048576.0);
    std::printf("filter wall time %.1f ms (%.2f us per line, %.0f MiB/s read)\n", ms, ms * 1000 / double(count),
                (count * 2.9 * rate * 2) / 1048576.0 / (ms / 1000));
    std::printf("peak resident set %ld KiB\n", ru.ru_maxrss);
    std::filesystem::remove_all(dir);
    return 0;
}
