// Draws the program's SVG icon as a square PNG of the given size (the hicolor theme's bitmap sizes).
//
// usage: zr_icon_png <icon.svg> <size> <out.png>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zr_icon_png <icon.svg> <size> <out.png>\n");
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size <= 0 || size > 1024) {
    std::fprintf(stderr, "zr_icon_png: bad size %s\n", argv[2]);
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
  if (!pixbuf) {
    std::fprintf(stderr, "zr_icon_png: %s\n", error ? error->message : "cannot read the icon");
    return 1;
  }
  std::filesystem::create_directories(std::filesystem::path(argv[3]).parent_path());
  const bool saved = gdk_pixbuf_save(pixbuf, argv[3], "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::fprintf(stderr, "zr_icon_png: %s\n", error ? error->message : "cannot write the PNG");
    return 1;
  }
  return 0;
}
