/*
 * Turns a contents or index sitemap into a tree of entries by scanning only its ul, object and
 * param tags. Each opening ul goes one level deeper, each text/sitemap object gathers its Name and
 * Local params into a pending entry, and its closing tag adds that entry to the innermost open
 * list. Attribute values are found by a small pattern and have their character entities decoded.
 */
#include "SiteMap.h"

#include <QRegularExpression>

namespace {

// Unknown entities such as &nbsp; do not match and stay as written; a numeric one of zero or above
// 0x10FFFF is dropped. &lt;b&gt; becomes <b>.
QString decodeEntities(QString text) {
    static const QRegularExpression entity(QStringLiteral("&(#x[0-9a-fA-F]+|#[0-9]+|amp|lt|gt|quot|apos);"));
    QString out;
    qsizetype at = 0;
    for (auto it = entity.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        out += QStringView(text).mid(at, match.capturedStart() - at);
        const QString name = match.captured(1);
        if (name == u"amp")
            out += u'&';
        else if (name == u"lt")
            out += u'<';
        else if (name == u"gt")
            out += u'>';
        else if (name == u"quot")
            out += u'"';
        else if (name == u"apos")
            out += u'\'';
        else {
            bool ok = false;
            const uint code =
                name.startsWith(u"#x") ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF)
                out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        }
        at = match.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

// Values may be double-quoted, single-quoted or bare; the first pair whose name matches, in any
// case, wins, and an absent attribute gives an empty string.
QString attribute(const QString& attributes, QStringView name) {
    static const QRegularExpression pair(
        QStringLiteral(R"re(([\w-]+)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re"));
    for (auto it = pair.globalMatch(attributes); it.hasNext();) {
        const auto match = it.next();
        if (match.captured(1).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        for (int group = 2; group <= 4; ++group) {
            if (match.capturedStart(group) >= 0)
                return decodeEntities(match.captured(group));
        }
    }
    return {};
}

} // namespace

QList<SiteMapEntry> parseSiteMap(const QString& html) {
    static const QRegularExpression tag(QStringLiteral(R"(<\s*(/?)\s*(ul|object|param)\b([^>]*)>)"),
                                        QRegularExpression::CaseInsensitiveOption);
    QList<SiteMapEntry> root;
    // The lists being filled, innermost last. Only the innermost one grows, so the pointers to
    // the outer ones stay valid.
    QList<QList<SiteMapEntry>*> open{&root};
    bool inSiteMapObject = false;
    SiteMapEntry pending;

    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto match = it.next();
        const bool closing = !match.captured(1).isEmpty();
        const QString name = match.captured(2).toLower();
        const QString attributes = match.captured(3);
        if (name == u"ul") {
            if (closing) {
                // The root list is never popped, so a stray closing tag cannot empty the stack.
                if (open.size() > 1)
                    open.removeLast();
            } else {
                // A nested list belongs to the entry just before it; a list with no entry before
                // it (the outermost one) adds no level.
                QList<SiteMapEntry>* current = open.last();
                // For <UL><OBJECT A></OBJECT><UL><OBJECT B></OBJECT></UL></UL> the first UL pushes
                // root again, A lands in root, the second UL pushes A's children and B lands
                // there; each closing tag pops one level.
                if (!current->isEmpty())
                    open.append(&current->last().children);
                else
                    open.append(current);
            }
        } else if (name == u"object") {
            if (closing) {
                // An entry is kept only at its closing tag, and only when it has a name or a page.
                if (inSiteMapObject && !(pending.name.isEmpty() && pending.local.isEmpty()))
                    open.last()->append(pending);
                inSiteMapObject = false;
            } else {
                inSiteMapObject =
                    attribute(attributes, u"type").compare(u"text/sitemap", Qt::CaseInsensitive) == 0;
                pending = SiteMapEntry();
            }
        } else if (name == u"param" && inSiteMapObject) {
            const QString key = attribute(attributes, u"name");
            // Only the first Name and the first Local of an object count; later ones are ignored.
            if (key.compare(u"Name", Qt::CaseInsensitive) == 0 && pending.name.isEmpty())
                pending.name = attribute(attributes, u"value");
            else if (key.compare(u"Local", Qt::CaseInsensitive) == 0 && pending.local.isEmpty())
                pending.local = attribute(attributes, u"value");
        }
    }
    return root;
}
