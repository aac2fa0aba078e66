// The benchmark script's arithmetic: medians, ratios and the goals' verdicts, printed the way
// its Markdown tables show them.
//
//   bench_stats median | summary          numbers on standard input (one a line or a word;
//                                          "nan" and blanks are left out) -> median, or
//                                          "median min max"; "nan" for none
//   bench_stats column N                  the median of column N (from 1) of standard input
//   bench_stats ratio A B                 A / B to two places; n/a unless both are numbers, B > 0
//   bench_stats mib KB                    KB in MiB to one place; n/a for none
//   bench_stats met FIGURE LIMIT          met, **not met** or n/a
//   bench_stats share TICKS HZ T0 T1      CPU share of one core in percent: TICKS clock ticks at
//                                          HZ a second between the times T0 and T1 (seconds)

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::optional<double> number(const std::string& text)
{
    if (text.empty() || text == "nan" || text == "n/a")
        return std::nullopt;
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used != text.size() || value != value)
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<double> numbersIn(std::istream& in, int column)
{
    std::vector<double> values;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word;
        for (int at = 1; words >> word; ++at) {
            if (column == 0 || at == column) {
                if (const auto value = number(word))
                    values.push_back(*value);
            }
        }
    }
    std::sort(values.begin(), values.end());
    return values;
}

double median(const std::vector<double>& sorted)
{
    const std::size_t n = sorted.size();
    return n % 2 != 0 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// As the tables show a figure: without trailing zeros.
std::string shown(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

int usage()
{
    std::cerr << "usage: bench_stats median|summary|column N|ratio A B|mib KB|met FIGURE LIMIT|"
                 "share TICKS HZ T0 T1\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    const std::string& what = args[0];
    const auto arg = [&](std::size_t i) {
        return i < args.size() ? number(args[i]) : std::nullopt;
    };
    char text[64];

    if (what == "median" || what == "summary" || what == "column") {
        int column = 0;
        if (what == "column") {
            const auto n = arg(1);
            if (!n || *n < 1)
                return usage();
            column = static_cast<int>(*n);
        }
        const auto values = numbersIn(std::cin, column);
        if (values.empty())
            std::cout << "nan\n";
        else if (what == "summary")
            std::cout << shown(median(values)) << ' ' << shown(values.front()) << ' '
                      << shown(values.back()) << '\n';
        else
            std::cout << shown(median(values)) << '\n';
    } else if (what == "ratio") {
        const auto a = arg(1);
        const auto b = arg(2);
        if (a && b && *b > 0) {
            std::snprintf(text, sizeof text, "%.2f", *a / *b);
            std::cout << text << '\n';
        } else {
            std::cout << "n/a\n";
        }
    } else if (what == "mib") {
        if (const auto kb = arg(1)) {
            std::snprintf(text, sizeof text, "%.1f", *kb / 1024);
            std::cout << text << '\n';
        } else {
            std::cout << "n/a\n";
        }
    } else if (what == "met") {
        const auto figure = arg(1);
        const auto limit = arg(2);
        std::cout << (!figure || !limit   ? "n/a"
                      : *figure <= *limit ? "met"
                                          : "**not met**")
                  << '\n';
    } else if (what == "share") {
        const auto ticks = arg(1);
        const auto hz = arg(2);
        const auto t0 = arg(3);
        const auto t1 = arg(4);
        if (!ticks || !hz || !t0 || !t1 || *hz <= 0 || *t1 <= *t0)
            return usage();
        std::snprintf(text, sizeof text, "%.2f", 100 * *ticks / *hz / (*t1 - *t0));
        std::cout << text << '\n';
    } else {
        return usage();
    }
    return 0;
}
