// printf-style formatting that checks every conversion against typed arguments.
//
// The format is never handed to the C library: each conversion is parsed here,
// checked against its argument's kind and formatted here, with the C
// library's (glibc's) results for the allowed flags, width and precision.
#include "wgserver/text/safe_format.h"

#include <cstring>

#include "wgserver/text/text_width.h"

namespace wg {

namespace {

constexpr int MAX_WIDTH = 4096;  // widths and precisions are capped here

struct Conversion {
    bool minus = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;   // -1: none given
    char conversion = 0;  // 'd', 'i', 'c', 's'; '%' for a literal percent sign
};

// Reads the conversion that starts at format[pos] == '%'. On success sets
// `conv` and moves `pos` past the conversion; false for anything refused.
bool read_conversion(std::string_view format, std::size_t& pos, Conversion& conv) {
    std::size_t i = pos + 1;
    conv = Conversion{};
    if (i < format.size() && format[i] == '%') {
        conv.conversion = '%';
        pos = i + 1;
        return true;
    }
    for (; i < format.size(); ++i) {
        char f = format[i];
        if (f == '-')
            conv.minus = true;
        else if (f == '+')
            conv.plus = true;
        else if (f == ' ')
            conv.space = true;
        else if (f == '#')
            conv.alt = true;
        else if (f == '0')
            conv.zero = true;
        else
            break;
    }
    auto read_number = [&](int& out) {
        long value = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            value = value * 10 + (format[i] - '0');
            if (value > MAX_WIDTH) value = MAX_WIDTH;  // saturate: no overflow, capped output
            ++i;
        }
        out = static_cast<int>(value);
    };
    read_number(conv.width);
    if (i < format.size() && format[i] == '.') {
        ++i;
        read_number(conv.precision);  // "." alone is precision 0, as in printf
    }
    if (i >= format.size()) return false;  // a lone or unfinished % at the end
    char c = format[i];
    if (c != 'd' && c != 'i' && c != 'c' && c != 's') return false;  // '*', 'n', 'h', 'l', ... refused
    conv.conversion = c;
    pos = i + 1;
    return true;
}

bool kind_fits(char conversion, HostArgKind kind) {
    switch (conversion) {
    case 'd':
    case 'i':
        return kind == HostArgKind::Integer || kind == HostArgKind::Character;
    case 'c':
        return kind == HostArgKind::Character;
    case 's':
        return kind == HostArgKind::Text;
    default:
        return false;
    }
}

// Walks the format, calling `each(conv, index)` for every conversion that
// takes an argument, and `literal(text)` for text between conversions.
template <typename Each, typename Literal>
bool walk(std::string_view format, Each each, Literal literal) {
    std::size_t pos = 0;
    std::size_t index = 0;
    while (pos < format.size()) {
        std::size_t percent = format.find('%', pos);
        if (percent == std::string_view::npos) {
            literal(format.substr(pos));
            break;
        }
        if (percent > pos) literal(format.substr(pos, percent - pos));
        Conversion conv;
        pos = percent;
        if (!read_conversion(format, pos, conv)) return false;
        if (conv.conversion == '%') {
            literal("%");
            continue;
        }
        if (!each(conv, index)) return false;
        ++index;
    }
    return true;
}

void pad(std::string& out, int count, char fill) {
    if (count > 0) out.append(static_cast<std::size_t>(count), fill);
}

void format_integer(const Conversion& conv, long value, std::string& out) {
    char digits[24];
    int n = 0;
    unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    while (magnitude > 0) {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    int precision = conv.precision < 0 ? 1 : conv.precision;
    int zeros = precision > n ? precision - n : 0;  // precision 0 with value 0: no digits
    const char* sign = value < 0 ? "-" : conv.plus ? "+" : conv.space ? " " : "";
    int length = static_cast<int>(std::strlen(sign)) + zeros + n;
    int fill = conv.width > length ? conv.width - length : 0;
    if (conv.minus) {
        out += sign;
        pad(out, zeros, '0');
        while (n > 0) out += digits[--n];
        pad(out, fill, ' ');
    } else if (conv.zero && conv.precision < 0) {
        out += sign;
        pad(out, fill + zeros, '0');
        while (n > 0) out += digits[--n];
    } else {
        pad(out, fill, ' ');
        out += sign;
        pad(out, zeros, '0');
        while (n > 0) out += digits[--n];
    }
}

// %c and %s: '+', ' ', '#' and '0' do nothing and the precision cuts texts
// only. Width and precision count columns (text_width.h): an ASCII text is
// padded and cut byte for byte as by printf; a UTF-8 one is cut only between
// characters and padded to as many columns as an ASCII one.
void format_bytes(const Conversion& conv, std::string_view bytes, std::string& out) {
    std::size_t width = static_cast<std::size_t>(conv.width);
    std::size_t columns = width > 0 ? field_width(bytes) : 0;
    int fill = width > columns ? static_cast<int>(width - columns) : 0;
    if (!conv.minus) pad(out, fill, ' ');
    out.append(bytes);
    if (conv.minus) pad(out, fill, ' ');
}

bool is_ascii(std::string_view bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The part of a %s argument that the precision lets through. The read stays
// within `precision` bytes as printf's does for ASCII, and within four bytes a
// column (the longest UTF-8 character) otherwise.
std::string_view text_argument(const char* text, int precision) {
    if (precision < 0) return std::string_view(text, std::strlen(text));
    const auto columns = static_cast<std::size_t>(precision);
    std::string_view head(text, strnlen(text, columns));
    if (is_ascii(head)) return head;
    std::string_view longer(text, strnlen(text, 4 * columns));
    return longer.substr(0, prefix_fitting(longer, columns));
}

}  // namespace

bool conversions_match_kinds(std::string_view format, std::span<const HostArgKind> kinds) {
    std::size_t count = 0;
    bool ok = walk(
        format,
        [&](const Conversion& conv, std::size_t index) {
            ++count;
            return index < kinds.size() && kind_fits(conv.conversion, kinds[index]);
        },
        [](std::string_view) {});
    return ok && count == kinds.size();
}

bool conversions_match(std::string_view format, std::span<const HostArg> args) {
    std::size_t count = 0;
    bool ok = walk(
        format,
        [&](const Conversion& conv, std::size_t index) {
            ++count;
            return index < args.size() && kind_fits(conv.conversion, args[index].kind);
        },
        [](std::string_view) {});
    return ok && count == args.size();
}

bool safe_format(std::string_view format, std::span<const HostArg> args, std::string& out) {
    if (!conversions_match(format, args)) return false;
    std::string result;
    walk(
        format,
        [&](const Conversion& conv, std::size_t index) {
            const HostArg& arg = args[index];
            switch (conv.conversion) {
            case 'd':
            case 'i':
                format_integer(conv, arg.integer, result);
                break;
            case 'c': {
                char byte = static_cast<char>(static_cast<unsigned char>(arg.integer));
                format_bytes(conv, std::string_view(&byte, 1), result);
                break;
            }
            case 's': {
                const char* text = arg.text ? arg.text : "";
                format_bytes(conv, text_argument(text, conv.precision), result);
                break;
            }
            default:
                break;
            }
            return true;
        },
        [&](std::string_view text) { result.append(text); });
    out += result;
    return true;
}

}  // namespace wg
