#include "platform/Cp936.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace {

// An iconv descriptor for one conversion. Descriptors keep shift state and are
// not safe to share between threads, so each call opens its own.
class Converter {
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    enum class Stop { Done, Invalid };

    // Converts as much of in as it can, appending to out; advances in past what
    // it consumed. Stops at the first byte sequence it cannot convert.
    Stop run(std::string_view &in, std::string &out)
    {
        char buffer[256];
        while (!in.empty()) {
            char *src = const_cast<char *>(in.data());
            std::size_t srcLeft = in.size();
            char *dst = buffer;
            std::size_t dstLeft = sizeof buffer;
            const std::size_t r = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
            const int err = errno;
            out.append(buffer, sizeof buffer - dstLeft);
            in.remove_prefix(in.size() - srcLeft);
            if (r == std::size_t(-1) && err != E2BIG)
                return Stop::Invalid;
        }
        return Stop::Done;
    }

private:
    iconv_t m_cd;
};

} // namespace

namespace Cp936 {

bool encode(const QString &text, std::string &out)
{
    // A lone surrogate would become '?' in UTF-8: that is a lost character.
    if (!QStringView(text).isValidUtf16())
        return false;
    Converter cv("CP936", "UTF-8");
    if (!cv.valid())
        return false;
    const QByteArray utf8 = text.toUtf8();
    std::string_view in(utf8.constData(), std::size_t(utf8.size()));
    std::string result;
    result.reserve(in.size());
    if (cv.run(in, result) != Converter::Stop::Done)
        return false;
    out = std::move(result);
    return true;
}

QString decode(std::string_view bytes, bool *ok)
{
    if (ok)
        *ok = true;
    Converter cv("UTF-8", "CP936");
    std::string utf8;
    utf8.reserve(bytes.size() * 2);
    if (!cv.valid()) {
        if (ok)
            *ok = false;
        return QString(qsizetype(bytes.size()), QChar::ReplacementCharacter);
    }
    // Each byte that starts no valid character becomes one U+FFFD; the rest of
    // the text is still read.
    while (cv.run(bytes, utf8) == Converter::Stop::Invalid && !bytes.empty()) {
        if (ok)
            *ok = false;
        utf8 += "\xEF\xBF\xBD";
        bytes.remove_prefix(1);
    }
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

QString decodeField(const char *buffer, std::size_t size, bool *ok)
{
    if (!buffer) {
        if (ok)
            *ok = true;
        return QString();
    }
    const void *zero = std::memchr(buffer, 0, size);
    const std::size_t length =
        zero ? std::size_t(static_cast<const char *>(zero) - buffer) : size;
    return decode(std::string_view(buffer, length), ok);
}

} // namespace Cp936
