#pragma once
// The password cipher: AES-128-CBC with PKCS#7 padding on the way in, Base64 outside;
// key and IV are the phrases zero-padded. Byte-exact with files written by earlier versions.

#include <QByteArray>
#include <QString>

QByteArray padWithZeros(QByteArray data, int blockLength);
// plain: ANSI bytes. Result: Base64 text.
QByteArray encryptPassword(const QByteArray &plain, const QByteArray &keyPhrase, const QByteArray &ivPhrase);
// Never fails: bad input yields whatever bytes result, trimmed of characters <= 32 at both ends.
QByteArray decryptPassword(const QByteArray &encoded, const QByteArray &keyPhrase, const QByteArray &ivPhrase);

class Settings;

// The cipher with the key and IV of the settings file ([CIPHER]), read at each use.
class SecretCipher {
public:
    explicit SecretCipher(Settings &settings) : settings_(settings) {}
    QString encrypt(const QByteArray &plain) const;
    QByteArray decrypt(const QString &stored) const;

private:
    Settings &settings_;
};
