// Renders resources/art/<name>.svg to resources/<name>.png at the sizes in
// sizes.txt (run through render.sh; those PNGs are committed), or one SVG to
// one PNG of a given size (the build draws the installed icons so).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

namespace {

// Draws the SVG scaled over the whole square image and saves it. An SVG that cannot be loaded, or
// a size of zero or less, fails before anything is written.
bool Render(const QString& svg, int size, const QString& png) {
  QSvgRenderer renderer(svg);
  if (!renderer.isValid() || size <= 0) {
    std::fprintf(stderr, "cannot render %s\n", qPrintable(svg));
    return false;
  }
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // Starts fully transparent, so the parts of the square outside the drawing stay clear in the
  // PNG.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter);
  painter.end();
  // Creates the output folder first; true only if both that and the save succeed.
  return QDir().mkpath(QFileInfo(png).absolutePath()) && image.save(png);
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform lets the tool run without a display, for example during a build.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Single mode: the argument order is svg, png, size, while Render takes them as svg, size, png.
  if (argc == 4)
    return Render(QString::fromLocal8Bit(argv[1]), QString(argv[3]).toInt(),
                  QString::fromLocal8Bit(argv[2]))
               ? 0
               : 1;
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: renderart <art folder> <output folder>\n"
                 "       renderart <svg file> <png file> <size>\n");
    return 2;
  }
  const QString artDir = QString::fromLocal8Bit(argv[1]);
  const QString outDir = QString::fromLocal8Bit(argv[2]);
  QFile table(artDir + "/sizes.txt");
  if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) return 1;
  QTextStream in(&table);
  int failures = 0;
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    // Blank lines and lines starting with # are skipped; each other line is "name size".
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
    const QString name = parts.value(0);
    // A missing or non-numeric size reads as 0, which Render rejects, so the line counts as a
    // failure.
    const int size = parts.value(1).toInt();
    // A failure does not stop the loop; the remaining art is still drawn and the exit code is 1.
    if (!Render(artDir + "/" + name + ".svg", size, outDir + "/" + name + ".png")) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
