/*
 * Builds a fixed JSON project: `clips` clips with three audio tracks each, `notes` notes spread
 * over the clips' total length, a beep track and track names. The text includes quotes, a
 * backslash, a tab, a newline and a two-byte UTF-8 letter, so JSON escaping gets exercised.
 */
#pragma once
// A project of the page's shape with many clips and notes, for tests and
// benchmarks of project storage.
#include <cstdint>
#include <string>

#include "shell/json.h"

namespace nabrisk::test {

// `salt` changes every text, so two salts give two different projects of
// the same size.
inline Json sample_project(int clips, int notes, int salt = 0) {
    Json project = Json::object();
    project["version"] = 1;
    Json clip_list = Json::array();
    double timeline = 0;
    for (int i = 0; i < clips; ++i) {
        Json clip = Json::object();
        // The salt appears in every id and note text, which keeps projects with different salts
        // the same shape but different in content.
        clip["id"] = "clip-" + std::to_string(salt) + "-" + std::to_string(i) + "-9f86d081884c7d65";
        // Twenty clips per day folder: clip 45 lands in "Day 3".
        clip["path"] = "/home/editor/Footage/Day " + std::to_string(i / 20 + 1) + "/A00" + std::to_string(i) + ".mp4";
        clip["name"] = "A00" + std::to_string(i) + ".mp4";
        // Durations rise by 1.37 per clip: 612.48, 613.85, 615.22, …
        const double duration = 612.48 + i * 1.37;
        clip["duration"] = duration;
        clip["width"] = 3840;
        clip["height"] = 2160;
        clip["fps"] = 29.97002997002997;
        Json tracks = Json::array();
        for (int t = 0; t < 3; ++t) {
            Json track = Json::object();
            track["index"] = t;
            // Only track 0 has a title (with quotes inside it); the other tracks get null.
            track["title"] = t == 0 ? Json("Lav \"Host\"") : Json(nullptr);
            track["channels"] = t == 2 ? 2 : 1;
            track["codec"] = "aac";
            tracks.push_back(track);
        }
        clip["audioTracks"] = tracks;
        // Every seventh clip (0, 7, 14, …) is unprocessed.
        clip["processed"] = i % 7 != 0;
        clip_list.push_back(clip);
        timeline += duration;
    }
    project["clips"] = clip_list;
    Json note_list = Json::array();
    for (int i = 0; i < notes; ++i) {
        Json note = Json::object();
        note["id"] = "n" + std::to_string(salt) + "-" + std::to_string(i);
        // Notes are evenly spaced over the summed durations plus 0.125: one clip (612.48) and two
        // notes give times 0.125 and 306.365.
        const double time = timeline * i / (notes > 0 ? notes : 1) + 0.125;
        note["time"] = time;
        // Every third note (0, 3, 6, …) also gets an end 4.5 seconds after its start.
        if (i % 3 == 0) note["endTime"] = time + 4.5;
        note["text"] = "Take " + std::to_string(i) + ": caf\xC3\xA9 scene\twith a \"quote\", a \\ and a line\nbreak (" +
                       std::to_string(salt) + ")";
        note_list.push_back(note);
    }
    project["notes"] = note_list;
    // An even salt gives beepTrack 2; an odd salt gives null.
    project["beepTrack"] = salt % 2 == 0 ? Json(2) : Json(nullptr);
    Json names = Json::object();
    names["0"] = "Host";
    names["1"] = "Guest";
    project["trackNames"] = names;
    return project;
}

}  // namespace nabrisk::test
