/*
 * Produces the tray icon in the forms that panels ask for. The embedded PNG is decoded into a
 * template, painted in one colour on a copy, and packed into a D-Bus value; the embedded SVG is
 * written to disk for lookup by name. The colour comes from the GTK theme or from waybar's own
 * style sheet. A build without the embedded data yields empty results, not failures, and the
 * painting and packing steps accept a null picture, so callers need no separate path.
 */
#include "tray_glyph.h"

#include <vector>

#include "deployment.h"
#include "tray_pixels.h"

#if __has_include("tray_icon_png.h")
#include "tray_icon_png.h"
#define VELMORAN_HAVE_TRAY_PNG 1
#endif

namespace velmoran::shell {

Result<PixbufPtr> load_tray_picture() {
#ifdef VELMORAN_HAVE_TRAY_PNG
  if (!tray_icon::kAvailable || tray_icon::kPngSize == 0) return PixbufPtr();
  // The stream borrows the built-in array: with no destroy function given, nothing is copied or
  // freed.
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(tray_icon::kPng, tray_icon::kPngSize, nullptr);
  g_autoptr(GError) error = nullptr;
  PixbufPtr pixbuf(gdk_pixbuf_new_from_stream(stream, nullptr, &error));
  if (!pixbuf) return fail(error->message);
  return pixbuf;
#else
  return PixbufPtr();
#endif
}

// A panel finds the icon by name through the item's IconThemePath. The same file also lies at the
// folder's top, where lookups find it without the hicolor theme's index.
Result<std::string> write_icon_theme(const std::string& icon_name) {
#ifdef VELMORAN_HAVE_TRAY_PNG
  if (tray_icon::kSvgSize == 0) return std::string();
  g_autofree char* root = g_build_filename(g_get_user_runtime_dir(), deployment::kAppId, "icons", nullptr);
  g_autofree char* apps = g_build_filename(root, "hicolor", "scalable", "apps", nullptr);
  g_autoptr(GError) error = nullptr;
  // Creating the deepest folder also creates root above it, so both targets of the loop exist. A
  // folder that is already there counts as success.
  bool ok = g_mkdir_with_parents(apps, 0700) == 0;
  for (const char* dir : {static_cast<const char*>(apps), static_cast<const char*>(root)}) {
    const std::string file = std::string(dir) + "/" + icon_name + ".svg";
    // Once a step has failed, ok skips the remaining writes, so error is set at most once.
    ok = ok && g_file_set_contents(file.c_str(), reinterpret_cast<const char*>(tray_icon::kSvg),
                                   static_cast<gssize>(tray_icon::kSvgSize), &error);
  }
  // A failed mkdir leaves error null; the message is then the folder's path.
  if (!ok) return fail(error ? error->message : root);
  return std::string(root);
#else
  (void)icon_name;
  return std::string();
#endif
}

// No widget is needed: a style context is given the path of a plain window with the "background"
// class, and the theme's rules for it yield the colour.
GdkRGBA theme_text_colour() {
  GdkRGBA colour{0, 0, 0, 1};
  GtkStyleContext* context = gtk_style_context_new();
  GtkWidgetPath* path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
  gtk_widget_path_iter_set_object_name(path, -1, "window");
  gtk_widget_path_iter_add_class(path, -1, "background");
  gtk_style_context_set_path(context, path);
  gtk_style_context_set_screen(context, gdk_screen_get_default());
  gtk_style_context_get_color(context, GTK_STATE_FLAG_NORMAL, &colour);
  gtk_widget_path_unref(path);
  g_object_unref(context);
  return colour;
}

PixbufPtr tinted(GdkPixbuf* picture, const GdkRGBA& colour) {
  if (!picture) return nullptr;
  // Adding alpha always makes a new pixbuf and keeps an existing alpha channel, so the in-place
  // tint below leaves the template unchanged for the next colour.
  PixbufPtr out(gdk_pixbuf_add_alpha(picture, FALSE, 0, 0, 0));
  GdkPixbuf* p = out.get();
  const int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p), stride = gdk_pixbuf_get_rowstride(p);
  // The byte length leaves out padding after the last row: 24x24 RGBA with a stride of 96 gives 23
  // * 96 + 24 * 4 = 2304.
  const std::span<std::uint8_t> pixels(gdk_pixbuf_get_pixels(p), gdk_pixbuf_get_byte_length(p));
  tint_rgba(pixels, w, h, stride, Rgba{colour.red, colour.green, colour.blue, colour.alpha});
  return out;
}

GVariant* pixmap_variant(GdkPixbuf* pixbuf) {
  GVariantBuilder list;
  // The full type is given up front because an array without children, the result for a null
  // pixbuf, cannot have its type inferred.
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (pixbuf) {
    // Both branches yield a reference owned here, so the automatic release is right for either.
    g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                                 : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    const int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
    const std::span<const std::uint8_t> pixels(gdk_pixbuf_read_pixels(rgba), gdk_pixbuf_get_byte_length(rgba));
    const std::vector<std::uint8_t> argb = rgba_to_argb(pixels, w, h, gdk_pixbuf_get_rowstride(rgba));
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", w, h, bytes);
  }
  return g_variant_builder_end(&list);
}

// Its "-s"/"--style" file, else the user's, else the system's style sheet, read as GTK reads it.
std::optional<GdkRGBA> waybar_text_colour(guint32 pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  g_autofree char* comm = nullptr;
  if (!g_file_get_contents((proc + "/comm").c_str(), &comm, nullptr, nullptr)) return std::nullopt;
  // The kernel ends comm with a newline, which has to be stripped before the comparison.
  if (g_strcmp0(g_strstrip(comm), "waybar") != 0) return std::nullopt;
  std::vector<std::string> candidates;
  gchar* cmdline = nullptr;
  gsize size = 0;
  if (g_file_get_contents((proc + "/cmdline").c_str(), &cmdline, &size, nullptr)) {
    std::vector<std::string> args;
    // Arguments are separated by NUL bytes, so each step skips one string and its terminator:
    // "waybar", "-s", "a.css" start at 0, 7 and 10, and the next step reaches the size, 16.
    for (gsize i = 0; i < size; i += args.back().size() + 1) args.emplace_back(cmdline + i);
    // The bound leaves out the last argument, which has no value after it.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-s" || args[i] == "--style") candidates.push_back(args[i + 1]);
    }
    g_free(cmdline);
  }
  g_autofree char* user = g_build_filename(g_get_user_config_dir(), "waybar", "style.css", nullptr);
  candidates.emplace_back(user);
  for (const char* const* dir = g_get_system_config_dirs(); *dir; ++dir) {
    g_autofree char* file = g_build_filename(*dir, "waybar", "style.css", nullptr);
    candidates.emplace_back(file);
  }
  candidates.emplace_back("/etc/xdg/waybar/style.css");
  // Order matters: the first regular file that loads decides the colour, and later ones are not
  // merged in.
  for (const std::string& file : candidates) {
    if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) continue;
    g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
    if (!gtk_css_provider_load_from_path(css, file.c_str(), nullptr)) continue;
    // window#waybar > box > ... > widget#tray: the colour its icons stand on.
    GtkWidgetPath* path = gtk_widget_path_new();
    gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
    // Index -1 means the element appended last, so each one gets its names before the next is
    // appended.
    gtk_widget_path_iter_set_object_name(path, -1, "window");
    gtk_widget_path_iter_set_name(path, -1, "waybar");
    gtk_widget_path_append_type(path, GTK_TYPE_BOX);
    gtk_widget_path_iter_set_object_name(path, -1, "box");
    gtk_widget_path_append_type(path, GTK_TYPE_BOX);
    gtk_widget_path_iter_set_object_name(path, -1, "widget");
    gtk_widget_path_iter_set_name(path, -1, "tray");
    GtkStyleContext* context = gtk_style_context_new();
    gtk_style_context_set_path(context, path);
    // The sheet is added to this context alone, so the program's own widgets are not restyled.
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_USER);
    GdkRGBA colour{};
    gtk_style_context_get_color(context, GTK_STATE_FLAG_NORMAL, &colour);
    g_object_unref(context);
    gtk_widget_path_unref(path);
    return colour;
  }
  return std::nullopt;
}

}  // namespace velmoran::shell
