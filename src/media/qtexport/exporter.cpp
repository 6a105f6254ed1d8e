// The movie exporter component: settings kept as a tree, so that atoms of
// other writers survive a round trip, and the dialog that edits them.
#include <new>

#include "core/qt/qt.h"
#include "media/qtexport/qtexport_internal.h"

namespace {

struct MovieExporter {
  QT_EXPORTER base;  // first: the component protocol's view of it
  ATOMCONT_NODE tree;
  QT_EXPORT_SETTINGS settings;
};

MovieExporter* Of(QT_EXPORTER* e) { return reinterpret_cast<MovieExporter*>(e); }

i32 SetSettings(QT_EXPORTER* e, const u8* blob, u32 size) {
  MovieExporter* x = Of(e);
  const ATOMCONT_VIEW c{blob, size};
  ATOMCONT_PARSE(c, &x->tree);
  QT_EXPORT_SETTINGS_READ(c, &x->settings);
  return 0;
}

i32 GetSettings(QT_EXPORTER* e, std::vector<u8>* out) {
  MovieExporter* x = Of(e);
  ATOMCONT_NODE tree = x->tree;
  QT_EXPORT_SETTINGS_WRITE(x->settings, &tree);
  return ATOMCONT_FLATTEN(tree, out) ? 0 : -50;
}

i32 DoUserDialog(QT_EXPORTER* e, const QT_EXPORT_MOVIE* movie, u64, u64, u8* canceled) {
  return _QT_EXPORT_DIALOG(&Of(e)->settings, movie, canceled);
}

const QT_EXPORTER_PROCS kProcs = {SetSettings, GetSettings, DoUserDialog};

void* Open(const MOVIE_COMPONENT_DESC*, u32) {
  auto* x = new (std::nothrow) MovieExporter{};
  if (!x) return nullptr;
  x->base.procs = &kProcs;
  x->settings = QT_EXPORT_SETTINGS_DEFAULT();
  return x;
}

void Close(void* instance, u32) { delete static_cast<MovieExporter*>(instance); }

}  // namespace

QT_EXPORTER* QT_EXPORTER_OF(u32 component) {
  return static_cast<QT_EXPORTER*>(MOVIE_COMPONENT_INSTANCE(component));
}

u8 QT_EXPORT_INSTALL() {
  return MOVIE_COMPONENT_REGISTER({FOURCC("spit"), FOURCC("MooV"), FOURCC("appl"), 0, 0}, Open, Close, 0);
}
