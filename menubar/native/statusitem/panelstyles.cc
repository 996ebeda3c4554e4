/*
 * Finds out how the desktop's own panel is styled, for three kinds of panel. Xfce's settings come
 * from the xfconf daemon over D-Bus or, when that gives no reply, from channel XML files; both
 * ways end in the same map from property path to text, which xfcePanelStyle interprets. For LXQt
 * the theme named in lxqt.conf leads to a style sheet, while waybar's sheet is looked up directly,
 * and ruleBackground takes the colour from one selector's rule. Places are tried in order and the
 * first usable one is taken whole, with no merging of user and system files. No result is kept
 * between calls.
 */
#include "native/statusitem/panelstyles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "native/glibptr.h"

namespace mv::native {

namespace {

// Style sheets and settings are small; a larger file is not one.
constexpr size_t kMaxStyleBytes = 1 << 20;

// Only a regular file, and no more of it than a style could be: a name
// pointing at a device or a huge file costs nothing.
std::optional<std::string> readSmallFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the type check below then
  // turns the FIFO away.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  // Type and size are asked of the open descriptor, not of the path, so the file that is checked
  // is the file that is read. A file of exactly 1048576 bytes still passes, one byte more does
  // not.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= static_cast<off_t>(kMaxStyleBytes)) {
    std::string data(static_cast<size_t>(info.st_size), '\0');
    ssize_t got = ::read(fd, data.data(), data.size());
    if (got >= 0) {
      // A file that shrank after fstat yields fewer bytes than info.st_size; without the cut the
      // text would end in NULs. An empty file gives an empty string, not nullopt.
      data.resize(static_cast<size_t>(got));
      text = std::move(data);
    }
  }
  ::close(fd);
  return text;
}

// The user's folder first, then the system's, as XDG orders them.
std::vector<std::string> configPlaces(const std::string& relative) {
  std::vector<std::string> out{std::string(g_get_user_config_dir()) + "/" + relative};
  for (const gchar* const* dir = g_get_system_config_dirs(); dir && *dir; ++dir)
    out.push_back(std::string(*dir) + "/" + relative);
  return out;
}

// Opening decides, not content: an empty file or one without the wanted rule still hides the
// places after it.
std::optional<std::string> firstReadable(const std::vector<std::string>& places) {
  for (const std::string& place : places)
    if (auto text = readSmallFile(place)) return text;
  return std::nullopt;
}

// --- Xfce ---

void addValueText(GVariant* value, std::string& out) {
  // Flattens a value into the text form the channel files use, so both sources can share one map.
  // Boxed variants are unwrapped by recursion, and an array of the int32 values 1, 26 and 3
  // becomes "1;26;3". A type with no branch here adds nothing.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariantRef inner(g_variant_get_variant(value));
    addValueText(inner.get(), out);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_ARRAY)) {
    gsize n = g_variant_n_children(value);
    for (gsize i = 0; i < n; ++i) {
      GVariantRef item(g_variant_get_child_value(value, i));
      if (i) out += ';';
      addValueText(item.get(), out);
    }
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    out += g_variant_get_boolean(value) ? "true" : "false";
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    out += g_variant_get_string(value, nullptr);
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
    // g_ascii_formatd writes a point whatever the locale, so 0.5 is "0.500000" even where the
    // locale's decimal sign is a comma.
    char buffer[G_ASCII_DTOSTR_BUF_SIZE];
    out += g_ascii_formatd(buffer, sizeof buffer, "%.6f", g_variant_get_double(value));
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
    out += std::to_string(g_variant_get_int32(value));
  } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    out += std::to_string(g_variant_get_uint32(value));
  }
}

std::optional<XfconfValues> xfconfFromBus(GDBusConnection* bus) {
  if (!bus) return std::nullopt;
  // Blocks the caller for at most kXfconfTimeoutMs. Given the expected type, GDBus turns an answer
  // of another shape into an error, so past the null check child 0 is sure to be the dictionary.
  GVariantRef reply(g_dbus_connection_call_sync(bus, "org.xfce.Xfconf", "/org/xfce/Xfconf", "org.xfce.Xfconf",
                                                "GetAllProperties", g_variant_new("(ss)", "xfce4-panel", "/"),
                                                G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                kXfconfTimeoutMs, nullptr, nullptr));
  if (!reply) return std::nullopt;
  XfconfValues values;
  GVariantRef dict(g_variant_get_child_value(reply.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, dict.get());
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // "&s" lends the key out of dict's memory, while "v" hands over a new reference each round.
  // g_variant_iter_next frees neither, so owned has to release the value.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    GVariantRef owned(value);
    std::string text;
    addValueText(owned.get(), text);
    values[key] = std::move(text);
  }
  return values;
}

// The channel file: nested <property name type value> elements, an
// array's items as <value> inside it.
struct ChannelReader {
  XfconfValues values;
  // paths, lists and isArray are stacks of equal height, one level per open property element,
  // pushed and popped together; back() is the innermost one.
  std::vector<std::string> paths;
  std::vector<std::string> lists;  // items gathered per open property
  std::vector<bool> isArray;
};

const gchar* attribute(const gchar** names, const gchar** values, const char* wanted) {
  for (int i = 0; names[i]; ++i)
    if (g_strcmp0(names[i], wanted) == 0) return values[i];
  return nullptr;
}

void channelStart(GMarkupParseContext*, const gchar* element, const gchar** names, const gchar** values,
                  gpointer data, GError**) {
  auto* r = static_cast<ChannelReader*>(data);
  const gchar* value = attribute(names, values, "value");
  if (g_strcmp0(element, "property") == 0) {
    const gchar* name = attribute(names, values, "name");
    // The path grows from the enclosing property's: "panel-1" inside "panels" becomes
    // "/panels/panel-1", the form of the daemon's keys.
    std::string path = (r->paths.empty() ? std::string() : r->paths.back()) + "/" + (name ? name : "");
    bool array = g_strcmp0(attribute(names, values, "type"), "array") == 0;
    // An array is stored by channelEnd instead, once its items are gathered. A property without a
    // value gets no entry but still goes on the stacks, since its children need its path.
    if (!array && value) r->values[path] = value;
    r->paths.push_back(path);
    r->lists.emplace_back();
    r->isArray.push_back(array);
  } else if (g_strcmp0(element, "value") == 0 && !r->lists.empty() && value) {
    std::string& list = r->lists.back();
    if (!list.empty()) list += ';';
    list += value;
  }
}

void channelEnd(GMarkupParseContext*, const gchar* element, gpointer data, GError**) {
  auto* r = static_cast<ChannelReader*>(data);
  if (g_strcmp0(element, "property") != 0 || r->paths.empty()) return;
  // Must come before the pops, which drop the path and list it reads. An array without items is
  // stored as an empty string.
  if (r->isArray.back()) r->values[r->paths.back()] = r->lists.back();
  r->paths.pop_back();
  r->lists.pop_back();
  r->isArray.pop_back();
}

}  // namespace

std::optional<XfconfValues> parseXfconfChannel(std::string_view text) {
  static const GMarkupParser parser = {channelStart, channelEnd, nullptr, nullptr, nullptr};
  ChannelReader reader;
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &reader, nullptr);
  // end_parse fails while an element is still open, so a file cut off halfway gives nullopt and
  // not half its settings.
  bool ok = g_markup_parse_context_parse(context, text.data(), static_cast<gssize>(text.size()), nullptr) &&
            g_markup_parse_context_end_parse(context, nullptr);
  g_markup_parse_context_free(context);
  if (!ok) return std::nullopt;
  return reader.values;
}

namespace {

// --- LXQt ---

// A theme's name names a folder: nothing that climbs out of it.
bool plainName(const std::string& name) {
  return !name.empty() && name.size() < 256 && name.find('/') == std::string::npos && name != "." && name != "..";
}

std::optional<std::string> lxqtThemeName() {
  std::vector<std::string> places = configPlaces("lxqt/lxqt.conf");
  places.push_back("/usr/share/lxqt/lxqt.conf");
  for (const std::string& place : places) {
    GKeyFileRef file(g_key_file_new());
    if (!g_key_file_load_from_file(file.get(), place.c_str(), G_KEY_FILE_NONE, nullptr)) continue;
    // The first file with a theme name decides. One that does not load or names no theme is passed
    // over, but a name plainName refuses ends the search with nothing.
    std::string theme = takeText(g_key_file_get_string(file.get(), "General", "theme", nullptr));
    if (!theme.empty()) return plainName(theme) ? std::optional(theme) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

XfcePanelStyle readXfcePanelStyle(GDBusConnection* bus) {
  // The daemon holds what the panel uses; without it, the files it would read.
  std::optional<XfconfValues> values = xfconfFromBus(bus);
  // An empty map from the daemon is still an answer, and the files are then left alone.
  if (!values) {
    for (const std::string& place : configPlaces("xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml")) {
      if (auto text = readSmallFile(place)) {
        values = parseXfconfChannel(*text);
        // Unlike firstReadable, this goes on to the next place when a file is not well formed.
        if (values) break;
      }
    }
  }
  return values ? xfcePanelStyle(*values) : XfcePanelStyle{};
}

std::optional<Rgb> readLxqtPanelBackground() {
  std::optional<std::string> theme = lxqtThemeName();
  if (!theme) return std::nullopt;
  std::vector<std::string> places{std::string(g_get_user_data_dir()) + "/lxqt/themes/" + *theme +
                                  "/lxqt-panel.qss"};
  for (const gchar* const* dir = g_get_system_data_dirs(); dir && *dir; ++dir)
    places.push_back(std::string(*dir) + "/lxqt/themes/" + *theme + "/lxqt-panel.qss");
  std::optional<std::string> sheet = firstReadable(places);
  return sheet ? ruleBackground(*sheet, "LXQtPanel #BackgroundWidget") : std::nullopt;
}

std::optional<Rgb> readWaybarBackground() {
  std::optional<std::string> sheet = firstReadable(configPlaces("waybar/style.css"));
  return sheet ? ruleBackground(*sheet, "window#waybar") : std::nullopt;
}

}  // namespace mv::native
