#pragma once
// The pieces of one whisper-cli run: its command line, reading its standard
// error (progress lines and the tail kept for a failure text), its exit
// texts, turning its JSON output into transcript lines, and the transcript
// file.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"
#include "shell/json.h"
#include "shell/result.h"
#include "transcription/segment_cleaning.h"

namespace nabrisk::transcription {

// Lines of standard error kept for a failure text.
inline constexpr std::size_t kTailLines = 15;

// The Windows status for a library that could not be loaded (0xC0000135).
inline constexpr std::int32_t kDllNotFound = static_cast<std::int32_t>(0xC0000135u);

// The fourteen arguments after the program name.
std::vector<std::string> whisper_arguments(const std::string& model_path, const std::string& wav_path,
                                           const std::string& output_base, const std::optional<std::string>& language,
                                           const std::string& vad_model_path);

// The fraction after the first "progress =" of a line (the percentage over
// 100, not clamped), or none.
std::optional<double> parse_progress(std::string_view line);

// Splits standard error into lines as it arrives. A line ends at "\n" (a
// "\r" before it is dropped); the last line needs no "\n". A line that is
// not valid UTF-8 ends the reading: nothing after it is handed on.
class StderrLines {
public:
    explicit StderrLines(std::function<void(std::string_view)> on_line) : on_line_(std::move(on_line)) {}
    void feed(std::string_view chunk);
    void finish();
    bool stopped() const { return stopped_; }

private:
    void emit(std::string_view line);
    std::function<void(std::string_view)> on_line_;
    std::string pending_;
    bool stopped_ = false;
};

// The last kTailLines lines, oldest first.
class Tail {
public:
    void push(std::string_view line);
    bool empty() const { return lines_.empty(); }
    std::string joined() const;  // " | " between lines

private:
    std::deque<std::string> lines_;
};

// The answer for a run that did not exit with code 0 (`code` none: killed
// by a signal).
std::string whisper_failure_text(std::optional<std::int32_t> code, const Tail& tail, bool vc_runtime,
                                 const std::string& vc_redist_url);

// The transcript lines of whisper-cli's JSON output: offsets in
// milliseconds, trimmed text, non-speech and empty lines dropped.
std::vector<Segment> build_lines(const Json& output);

// Caps each end at start + 30 s and at the next line's start (but not
// before its own start); NaN operands are ignored.
void clamp_ends(std::vector<Segment>& lines);

// The transcribe_progress payload.
Json transcribe_progress(const std::string& clip_id, std::uint64_t track, double progress);

// "transcript_<n>.json", "whisper_<n>" and "track_<n>.wav".
std::string transcript_file_name(std::uint64_t track);
std::string whisper_output_base_name(std::uint64_t track);

// Writes the lines as a compact JSON array, replacing the file whole.
Status write_transcript(const std::string& path, const std::vector<Segment>& lines);

}  // namespace nabrisk::transcription
