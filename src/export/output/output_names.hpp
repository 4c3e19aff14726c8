#pragma once
// Names of the folders and files that the exports write, all in one place. Clip and
// layer names come from the project file as bytes and become path components that must
// survive every file system the outputs travel to and every program that reads them:
// - never a way out of the output folder: separators and control bytes become "_", a
//   name of dots only becomes underscores (safe_path_component);
// - valid UTF-8 always, by a reversible escape of the bytes that are not
//   (escape_invalid_utf8), so the documents can name the files exactly;
// - at most 255 bytes a component, the most any common file system allows, cut on a
//   character boundary with a hash of the full name so cut names stay apart (fit_name);
// - distinct when compared without case and normalisation (name_key), as on the
//   case-insensitive file systems of laptops and network shares (FolderNames).

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The longest path component, in bytes, that the exports write: 255 is the limit of
// ext4, XFS, Btrfs and ZFS in bytes and of NTFS, APFS and exFAT in UTF-16 units or
// characters, which a UTF-8 name of 255 bytes never exceeds.
inline constexpr std::size_t max_name_bytes = 255;

// The frame number with at least four digits and a leading "-" when negative:
// 7 gives 0007, 12345 gives 12345, -7 gives -0007.
std::string pad_frame_number(std::int64_t number);

// `text` as valid UTF-8, reversibly: each byte that is not part of valid UTF-8 becomes
// "%XX" (two upper-case hex digits), and a "%" that is followed by two upper-case hex
// digits becomes "%25", so that every "%XX" of the result stands for one byte and
// unescape_invalid_utf8 gives `text` back. Text without such a "%" and with valid UTF-8
// (nearly every name) is kept as it is.
std::string escape_invalid_utf8(std::string_view text);
// The bytes that escape_invalid_utf8 made `escaped` of.
std::string unescape_invalid_utf8(std::string_view escaped);

// A name from the project file made a path component: bytes that are not UTF-8 escaped
// (escape_invalid_utf8), then path separators, NUL and other control bytes become "_",
// and a name that is empty or only dots ("", ".", "..") becomes underscores, so a name
// can never lead an export out of its folder. Ordinary names are kept as they are. Not
// cut to length: fit_name or FolderNames::claim does that with the name's ending.
std::string safe_path_component(std::string name);

// Whether `name` is a component that safe_path_component and fit_name could have made:
// valid UTF-8 of 1 to max_name_bytes bytes, not only dots, without separators or control
// bytes. (safe_path_component itself is no test: it escapes a "%" again.)
bool is_safe_path_component(std::string_view name);

// `stem` + `tail` as one component of at most max_name_bytes: as it is when it fits,
// else the stem cut on a UTF-8 character boundary, then "~" and 8 hex digits of a hash
// of the whole stem, then the tail (a suffix and extension such as "_e0001.png" or
// " (2).png"), so names that share a long beginning stay apart and keep their type.
std::string fit_name(std::string_view stem, std::string_view tail = {});

// The form in which two names are the same file on a file system that ignores case and
// Unicode normalisation: NFC, Unicode case folding, default-ignorable code points
// dropped. Text that is not valid UTF-8 is folded in ASCII only.
std::string name_key(std::string_view name);

// Hands out distinct names within one parent folder, compared by name_key: the first
// claim of a name gets it (cut to fit), later claims of a name that is taken, in any
// case, get " (2)", " (3)" and so on before the extension (skipping any taken too), so
// no export writes over another in one run, "Ink" and "ink" included.
class FolderNames {
public:
    // Keeps `name` + `extension` for the claim of that name alone, so that no suffixed
    // name of another claim takes it first: a plan that holds every name, then claims
    // them in order, keeps every name whose first claim it is.
    void hold(std::string_view name, std::string_view extension = {});
    // Takes `name` + `extension` for good: no claim gets it or a name equal to it in
    // another case (the files an export writes beside the folders).
    void reserve(std::string_view name);
    // A name of at most max_name_bytes that no earlier claim or reservation has.
    std::string claim(std::string_view name, std::string_view extension = {});

private:
    std::map<std::string, bool> keys_;  // name_key -> taken (false: held for its own first claim)
    std::map<std::string, std::size_t> next_suffix_;  // name_key of a claimed name -> the suffix to try next
};

// The files each clip's exposure sheet writes into the clip's folder, beside its layers'
// folders.
inline constexpr std::string_view exposure_json_name = "exposure.json";
inline constexpr std::string_view exposure_csv_name = "exposure.csv";

// The folders of a clip's layers, from their name_ascii in stored order: each path-safe
// name claimed in order among its siblings and the exposure sheet's files.
std::vector<std::string> layer_folder_names(std::span<const std::string> names_ascii);

// The file of a layer's stored entry in the "each drawing once" export:
// <name_ascii>_e<entry, four digits>.png, the name made path-safe and fitted.
std::string entry_file_name(std::string_view name_ascii, std::size_t entry);

// What a plain dump writes of a layer at each position:
// <name_ascii>_<tag>_<position, four digits>.png, the name and the tag made path-safe and
// the whole fitted.
inline constexpr std::string_view dump_frame_tag = "filedump";
std::string frame_file_name(std::string_view name_ascii, std::string_view tag, std::int64_t position);

// The folder of a clip in a dump, before it is claimed among the clips': the path-safe
// "dump_<clip>", or "markin_markout_<clip>" for a dump of the marked range.
std::string clip_folder_stem(std::string_view clip_name, bool mark_range);

// A clip's contact sheet in the dump's folder, before it is claimed among the sheets'
// with the extension contact_sheet_extension: the path-safe "sheet_<clip>".
std::string contact_sheet_stem(std::string_view clip_name);
inline constexpr std::string_view contact_sheet_extension = ".png";
