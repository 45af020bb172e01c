/*
 * Helpers for one whisper-cli run. whisper_arguments builds the command line, and StderrLines
 * splits standard error into lines for a callback, which can hand them to parse_progress and Tail.
 * whisper_failure_text builds the answer for a nonzero exit from the exit code and that tail.
 * build_lines turns the JSON output into segments, clamp_ends bounds their ends, and
 * write_transcript stores them.
 */
#include "transcription/whisper_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <limits>

#include "platform/atomic_write.h"
#include "shell/paths.h"
#include "shell/text.h"

namespace nabrisk::transcription {
namespace {

constexpr std::string_view kProgressMarker = "progress =";
constexpr double kMaxLineSeconds = 30.0;

// Reads offsets[key] of one item as a double. Any missing or mistyped level gives 0, so a
// malformed item gets time 0 rather than being dropped.
double number_at(const Json& item, const char* key) {
    if (!item.is_object()) return 0;
    auto offsets = item.find("offsets");
    if (offsets == item.end() || !offsets->is_object()) return 0;
    auto v = offsets->find(key);
    if (v == offsets->end() || !v->is_number()) return 0;
    return v->get<double>();
}

}  // namespace

std::vector<std::string> whisper_arguments(const std::string& model_path, const std::string& wav_path,
                                           const std::string& output_base, const std::optional<std::string>& language,
                                           const std::string& vad_model_path) {
    return {"-m",  model_path,          "-f",  wav_path, "-oj",  "-of", output_base,
            "-l",  language.value_or("auto"), "-pp", "--suppress-nst", "--vad", "-vm", vad_model_path};
}

std::optional<double> parse_progress(std::string_view line) {
    auto at = line.find(kProgressMarker);
    if (at == std::string_view::npos) return std::nullopt;
    // Example: "x: progress =  45%" leaves "45%", then "45" with every trailing percent sign
    // removed and the text trimmed again, which gives 0.45.
    std::string_view rest = trim_unicode(line.substr(at + kProgressMarker.size()));
    while (!rest.empty() && rest.back() == '%') rest.remove_suffix(1);
    auto value = parse_decimal_float(trim_unicode(rest));
    if (!value) return std::nullopt;
    return *value / 100.0;
}

void StderrLines::emit(std::string_view line) {
    if (stopped_) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The check runs on the whole line, so a multibyte character split across two chunks is judged
    // only after pending_ has joined its pieces.
    if (!is_valid_utf8(line)) {
        stopped_ = true;
        return;
    }
    on_line_(line);
}

void StderrLines::feed(std::string_view chunk) {
    if (stopped_) return;
    std::size_t start = 0;
    for (std::size_t nl; (nl = chunk.find('\n', start)) != std::string_view::npos; start = nl + 1) {
        if (pending_.empty()) {
            emit(chunk.substr(start, nl - start));
        } else {
            pending_.append(chunk.substr(start, nl - start));
            // pending_ is moved out and then cleared, because a moved-from string is not
            // guaranteed empty. The next line must start from nothing.
            std::string line = std::move(pending_);
            pending_.clear();
            emit(line);
        }
        // After an invalid line the rest of the chunk is dropped, not kept in pending_.
        if (stopped_) return;
    }
    pending_.append(chunk.substr(start));
}

void StderrLines::finish() {
    // Output ending in "\n" leaves pending_ empty, so no extra empty line is emitted.
    if (!pending_.empty()) {
        std::string line = std::move(pending_);
        pending_.clear();
        emit(line);
    }
}

void Tail::push(std::string_view line) {
    lines_.emplace_back(line);
    if (lines_.size() > kTailLines) lines_.pop_front();
}

std::string Tail::joined() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i > 0) out += " | ";
        out += lines_[i];
    }
    return out;
}

std::string whisper_failure_text(std::optional<std::int32_t> code, const Tail& tail, bool vc_runtime,
                                 const std::string& vc_redist_url) {
    // The runtime text is given for the library-not-found status, or when nothing was printed and
    // the runtime is reported missing.
    if ((code && *code == kDllNotFound) || (tail.empty() && !vc_runtime))
        return "whisper-cli couldn't start: the Microsoft Visual C++ runtime is missing. Open Setup and click "
               "'Install VC++ Runtime', then retry. (Manual link: " +
               vc_redist_url + ")";
    // Code 1 gives "whisper-cli failed (exit Some(1)): ..."; a signal kill gives "exit None".
    std::string exit = code ? "Some(" + std::to_string(*code) + ")" : "None";
    return "whisper-cli failed (exit " + exit + "): " + tail.joined();
}

std::vector<Segment> build_lines(const Json& output) {
    std::vector<Segment> lines;
    if (!output.is_object()) return lines;
    auto items = output.find("transcription");
    if (items == output.end() || !items->is_array()) return lines;
    for (const auto& item : *items) {
        double from = number_at(item, "from");
        double to = number_at(item, "to");
        std::string_view text;
        if (item.is_object())
            if (auto t = item.find("text"); t != item.end() && t->is_string()) text = t->get_ref<const std::string&>();
        text = trim_unicode(text);
        if (text.empty() || is_non_speech(text)) continue;
        // Milliseconds become seconds: from 1500 and to 4200 give 1.5 and 4.2.
        lines.push_back(Segment{from / 1000.0, to / 1000.0, std::string(text)});
    }
    return lines;
}

void clamp_ends(std::vector<Segment>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        double next = i + 1 < lines.size() ? lines[i + 1].start : std::numeric_limits<double>::max();
        Segment& s = lines[i];
        // Example: start 10, end 50, next start 12 gives min(min(50, 40), max(10, 12)) = 12. If
        // the next start were 8, the bound stays at 10. An end already before its start is kept.
        // The last line has only its 30-second cap.
        s.end = std::fmin(std::fmin(s.end, s.start + kMaxLineSeconds), std::fmax(s.start, next));
    }
}

Json transcribe_progress(const std::string& clip_id, std::uint64_t track, double progress) {
    Json out = Json::object();
    out["clip_id"] = clip_id;
    // The track passes through uint32 to int32, so only its low 32 bits remain, and values from
    // 2^31 up appear negative.
    out["track"] = static_cast<std::int32_t>(static_cast<std::uint32_t>(track));
    out["progress"] = progress;
    return out;
}

std::string transcript_file_name(std::uint64_t track) { return "transcript_" + std::to_string(track) + ".json"; }
std::string whisper_output_base_name(std::uint64_t track) { return "whisper_" + std::to_string(track); }

Status write_transcript(const std::string& path, const std::vector<Segment>& lines) {
    std::string text = to_compact_json(segments_to_json(lines));
    return platform::write_file_atomic(path, text);
}

}  // namespace nabrisk::transcription
