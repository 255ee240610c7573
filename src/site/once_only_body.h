#pragma once

#include <QByteArray>
#include <QIODevice>
#include <algorithm>
#include <cstring>

// A form body Qt can send only once: its HTTP/1 channel sends a request again by itself when the
// connection closes before the answer, and a confirmation sent twice could send a mail twice.
// Once any of it has been taken this body cannot be rewound, so such a request fails instead;
// one whose connection closed before a byte of it was taken goes again on a fresh connection.
class OnceOnlyBody : public QIODevice {
public:
    explicit OnceOnlyBody(QByteArray bytes) : bytes(std::move(bytes)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    bool reset() override { return position == 0; }
    qint64 bytesAvailable() const override { return bytes.size() - position + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min(maxSize, qint64(bytes.size()) - position);
        std::memcpy(data, bytes.constData() + position, size_t(n));
        position += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray bytes;
    qint64 position = 0;
};
