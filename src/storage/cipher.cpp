/*
 * Encrypts and decrypts stored passwords with AES-128 in CBC mode, built from single-block OpenSSL
 * ECB calls. Encryption pads the plain bytes with k bytes of value k, chains each block through
 * the previous cipher block starting from the IV, and returns Base64. Decryption reads Base64 with
 * its own lenient decoder, undoes the chain, XORs a short final piece with the encrypted last full
 * block, and drops padding by trimming characters of code 32 and below at both ends. SecretCipher
 * reads the key and IV phrases from settings on each call.
 */
#include "storage/cipher.h"

#include "core/codepage.h"
#include "storage/settings.h"

#include <QString>
#include <openssl/evp.h>

#include <memory>

namespace {

constexpr int blockSize = 16;

struct CipherContext {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx{EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
};

QByteArray keyBytes(const QByteArray &keyPhrase)
{
    // The key is the phrase's first 16 bytes, zero-padded when shorter: a 20-byte phrase is padded
    // to 32 and cut to 16.
    return padWithZeros(keyPhrase, 32).left(blockSize);
}

QByteArray ivBytes(const QByteArray &ivPhrase)
{
    return padWithZeros(ivPhrase, blockSize).left(blockSize);
}

// One AES-128 block operation (no chaining, no padding).
QByteArray aesBlock(const QByteArray &key, const QByteArray &block, bool encrypt)
{
    CipherContext c;
    // Two blocks of room for what EVP_CipherUpdate and EVP_CipherFinal_ex write; only the first
    // block is returned.
    QByteArray out(blockSize * 2, '\0');
    int len = 0;
    int tail = 0;
    const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
    if (!c.ctx || EVP_CipherInit_ex(c.ctx.get(), EVP_aes_128_ecb(), nullptr, k, nullptr, encrypt ? 1 : 0) != 1)
        return QByteArray(blockSize, '\0');
    EVP_CIPHER_CTX_set_padding(c.ctx.get(), 0);
    EVP_CipherUpdate(c.ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                     reinterpret_cast<const unsigned char *>(block.constData()), blockSize);
    EVP_CipherFinal_ex(c.ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + len, &tail);
    return out.left(blockSize);
}

QByteArray xorBytes(const QByteArray &a, const QByteArray &b)
{
    QByteArray out(a.size(), '\0');
    // The length follows a; b must be at least as long.
    for (qsizetype i = 0; i < a.size(); ++i)
        out[i] = char(a[i] ^ b[i]);
    return out;
}

int base64Value(char c)
{
    static const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const qsizetype i = alphabet.indexOf(c);
    // Characters outside the alphabet, "=" included, read as 0.
    return i < 0 ? 0 : int(i);
}

// Groups of four characters; a short trailing group is ignored; "=" shortens a group.
QByteArray decodeBase64Groups(const QByteArray &text)
{
    QByteArray out;
    for (qsizetype g = 0; g + 4 <= text.size(); g += 4) {
        const char *p = text.constData() + g;
        const quint32 bits = (base64Value(p[0]) << 18) | (base64Value(p[1]) << 12) | (base64Value(p[2]) << 6)
                             | base64Value(p[3]);
        out.append(char(bits >> 16));
        // A group gives three bytes, two when its fourth character is "=", and one when its third
        // is.
        if (p[2] == '=')
            continue;
        out.append(char((bits >> 8) & 0xFF));
        if (p[3] != '=')
            out.append(char(bits & 0xFF));
    }
    return out;
}

} // namespace

QByteArray padWithZeros(QByteArray data, int blockLength)
{
    const qsizetype len = data.size();
    // Data already a multiple of the length is kept; otherwise it grows to the next multiple, e.g.
    // 5 bytes with length 16 get 11 zeros.
    if (blockLength > 0 && (len == 0 || len % blockLength != 0))
        data.append(QByteArray(blockLength * (len / blockLength + 1) - len, '\0'));
    return data;
}

QByteArray encryptPassword(const QByteArray &plain, const QByteArray &keyPhrase, const QByteArray &ivPhrase)
{
    const QByteArray key = keyBytes(keyPhrase);
    // k is 1 to 16: 5 bytes get 11 bytes of value 11, and 16 bytes a whole extra block of value
    // 16, so padding is always present.
    const int k = blockSize - int(plain.size() % blockSize);
    const QByteArray padded = plain + QByteArray(k, char(k));
    QByteArray previous = ivBytes(ivPhrase);
    QByteArray cipher;
    for (qsizetype i = 0; i < padded.size(); i += blockSize) {
        // Each plain block is XORed with the previous cipher block (the IV for the first) before
        // it is encrypted.
        previous = aesBlock(key, xorBytes(padded.mid(i, blockSize), previous), true);
        cipher += previous;
    }
    return cipher.toBase64();
}

QByteArray decryptPassword(const QByteArray &encoded, const QByteArray &keyPhrase, const QByteArray &ivPhrase)
{
    const QByteArray key = keyBytes(keyPhrase);
    const QByteArray cipher = decodeBase64Groups(encoded);
    QByteArray previous = ivBytes(ivPhrase);
    QByteArray plain;
    qsizetype i = 0;
    for (; i + blockSize <= cipher.size(); i += blockSize) {
        const QByteArray block = cipher.mid(i, blockSize);
        // Each full block is decrypted and XORed with the cipher block before it, or with the IV
        // for the first.
        plain += xorBytes(aesBlock(key, block, false), previous);
        previous = block;
    }
    // A piece shorter than a block is XORed with the encryption of the last full block (or of the
    // IV); encryptPassword's output, a whole number of blocks, never leaves such a piece.
    if (i < cipher.size()) {
        const QByteArray piece = cipher.mid(i);
        plain += xorBytes(piece, aesBlock(key, previous, true));
    }
    // Padding bytes are 1 to 16, all below 33, so the trim removes them, and with them any leading
    // or trailing spaces or control characters of the password itself.
    QString text = fromAnsi(plain);
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from].unicode() <= 32)
        ++from;
    while (to > from && text[to - 1].unicode() <= 32)
        --to;
    return toAnsi(text.mid(from, to - from));
}

QString SecretCipher::encrypt(const QByteArray &plain) const
{
    const QByteArray key = toAnsi(settings_.read(Setting::keyPhrase));
    const QByteArray iv = toAnsi(settings_.read(Setting::ivPhrase));
    // Base64 output is ASCII, so Latin-1 reads it unchanged.
    return QString::fromLatin1(encryptPassword(plain, key, iv));
}

QByteArray SecretCipher::decrypt(const QString &stored) const
{
    return decryptPassword(toAnsi(stored), toAnsi(settings_.read(Setting::keyPhrase)), toAnsi(settings_.read(Setting::ivPhrase)));
}
