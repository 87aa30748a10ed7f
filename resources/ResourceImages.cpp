/*
 * Turns resource numbers into images by looking up an SVG path compiled into the program and
 * painting it onto transparent pixmaps. An unknown number or an SVG that does not load ends in a
 * null icon or pixmap, not an error, so callers can test the result with isNull().
 */
#include "resources/ResourceImages.h"

#include <QPainter>
#include <QSvgRenderer>

namespace quorvel {
namespace {

const char* IconFile(int id)
{
    switch (id) {
    case 128: return ":/icons/power.svg";
    case 138: return ":/icons/exit.svg";
    case 139: return ":/icons/magnifier.svg";
    case 140: return ":/icons/calendar.svg";
    case 143: return ":/icons/record-add.svg";
    case 144: return ":/icons/record-edit.svg";
    case 145: return ":/icons/record-delete.svg";
    case 164: return ":/icons/stopwatch.svg";
    case 168: return ":/icons/record-delete-all.svg";
    default: return nullptr;
    }
}

const char* PictureFile(int id)
{
    switch (id) {
    case 133: return ":/pictures/button-unknown.svg";
    case 134: return ":/pictures/button-off.svg";
    case 135: return ":/pictures/button-on.svg";
    default: return nullptr;
    }
}

QPixmap Render(QSvgRenderer& renderer, QSize size)
{
    QPixmap pixmap(size);
    // A new pixmap's content is undefined, so it is cleared before painting; otherwise the SVG's
    // empty areas would show leftovers.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

} // namespace

QIcon LoadIcon(int id)
{
    QIcon icon;
    const char* file = IconFile(id);
    if (!file)
        return icon;
    QSvgRenderer renderer(QString::fromLatin1(file));
    if (!renderer.isValid())
        return icon;
    // Each size is drawn from the vector data, so QIcon can pick a sharp pixmap instead of scaling
    // one.
    for (int size : {16, 24, 32, 48})
        icon.addPixmap(Render(renderer, QSize(size, size)));
    return icon;
}

QPixmap LoadPicture(int id)
{
    const char* file = PictureFile(id);
    if (!file)
        return {};
    QSvgRenderer renderer(QString::fromLatin1(file));
    if (!renderer.isValid())
        return {};
    return Render(renderer, QSize(kPictureWidth, kPictureHeight));
}

} // namespace quorvel
