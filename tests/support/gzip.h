#pragma once
// The gzip data's content, or an empty array when it is not one whole gzip stream.

#include <QByteArray>

#include <zlib.h>

inline QByteArray gunzip(const QByteArray &data) {
    z_stream s{};
    if (inflateInit2(&s, 15 + 16) != Z_OK) return {};
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    s.avail_in = uInt(data.size());
    QByteArray out;
    char buf[4096];
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef *>(buf);
        s.avail_out = sizeof buf;
        rc = inflate(&s, Z_NO_FLUSH);
        out.append(buf, int(sizeof buf - s.avail_out));
    }
    inflateEnd(&s);
    return rc == Z_STREAM_END ? out : QByteArray();
}
