#include "patchlog/log_judgement.h"

#include <algorithm>
#include <cstring>

namespace cdrm {
namespace {

constexpr std::int64_t size_limit = std::int64_t{1} << 31;

struct Field {
    std::int64_t position;
    std::uint32_t old_value;
    std::uint32_t new_value;
    bool new_known;
};

int fields_of(const ParsedLog::Record& record, Field (&fields)[3]) {
    if (record.kind == LogRecord::Kind::size) {
        const SizeRecord& r = record.size;
        fields[0] = {r.position, r.old_value, r.new_value, true};
        return 1;
    }
    const LocatorRecord& r = record.locator;
    const std::int64_t at = r.position;
    // The archive value a patch writes is not in the log.
    fields[0] = {at, r.old_archive, 0, false};
    fields[1] = {at + 4, r.old_cdrm_offset, r.new_cdrm_offset, true};
    fields[2] = {at + 8, r.old_cdrm_size, r.new_cdrm_size, true};
    return 3;
}

std::int64_t width_of(const ParsedLog::Record& record) {
    return record.kind == LogRecord::Kind::size ? 4 : 12;
}

} // namespace

LogReading read_patch_log(const ByteSource& source) {
    LogReading reading;
    LogReader reader(source);
    if (!reader.read_header(reading.log.header)) {
        reading.damage = {
            reader.failed() ? LogDamage::Kind::unreadable : LogDamage::Kind::no_header, 1};
        return reading;
    }
    const LogHeader& header = reading.log.header;
    if (header.original_size > header.patched_size) {
        reading.damage = {LogDamage::Kind::sizes_reversed, 1};
        return reading;
    }
    if (std::int64_t{header.patched_size} >= size_limit) {
        reading.damage = {LogDamage::Kind::too_large, 1};
        return reading;
    }
    for (;;) {
        const LogRecord record = reader.read_record();
        const int line = reader.lines_read();
        if (record.kind == LogRecord::Kind::end) {
            if (reader.failed()) {
                reading.damage = {LogDamage::Kind::unreadable, line + 1};
            }
            return reading;
        }
        if (record.kind == LogRecord::Kind::malformed) {
            reading.damage = {LogDamage::Kind::not_a_record, line};
            return reading;
        }
        ParsedLog::Record entry{record.kind, record.size, record.locator, line};
        const std::int64_t position =
            record.kind == LogRecord::Kind::size ? record.size.position : record.locator.position;
        if (position + width_of(entry) > std::int64_t{header.patched_size}) {
            reading.damage = {LogDamage::Kind::outside, line};
            return reading;
        }
        reading.log.records.push_back(entry);
    }
}

ByteRules byte_rules(const ParsedLog& log) {
    struct Covered {
        std::int64_t position;
        std::size_t order; ///< which field of the log, counted in file order
        unsigned char old_value;
        unsigned char new_value;
        bool new_known;
    };
    std::vector<Covered> covered;
    covered.reserve(log.records.size() * 12);
    const std::int64_t original = log.header.original_size;
    std::size_t order = 0;
    for (const ParsedLog::Record& record : log.records) {
        Field fields[3];
        const int count = fields_of(record, fields);
        for (int f = 0; f < count; ++f, ++order) {
            for (int b = 0; b < 4; ++b) {
                const std::int64_t position = fields[f].position + b;
                if (position < original) {
                    covered.push_back({position, order,
                                       static_cast<unsigned char>(fields[f].old_value >> (8 * b)),
                                       static_cast<unsigned char>(fields[f].new_value >> (8 * b)),
                                       fields[f].new_known});
                }
            }
        }
    }
    std::sort(covered.begin(), covered.end(), [](const Covered& a, const Covered& b) {
        return a.position != b.position ? a.position < b.position : a.order < b.order;
    });
    ByteRules rules;
    for (std::size_t i = 0; i < covered.size();) {
        std::size_t last = i;
        while (last + 1 < covered.size() && covered[last + 1].position == covered[i].position) {
            ++last;
        }
        rules.push_back({covered[i].position,
                         {covered[i].old_value, covered[last].new_value, covered[last].new_known}});
        i = last + 1;
    }
    return rules;
}

const ByteRule* rule_at(const ByteRules& rules, std::int64_t position) {
    const auto found = std::lower_bound(rules.begin(), rules.end(), position,
                                        [](const std::pair<std::int64_t, ByteRule>& rule,
                                           std::int64_t at) { return rule.first < at; });
    return found != rules.end() && found->first == position ? &found->second : nullptr;
}

Judgement judge_log(const ParsedLog& log, const ByteSource& archive) {
    Judgement judgement;
    judgement.archive_size = archive.size();
    const std::int64_t original = log.header.original_size;
    const std::int64_t patched = log.header.patched_size;
    if (judgement.archive_size < original || judgement.archive_size > patched) {
        judgement.state = LogState::size_mismatch;
        return judgement;
    }

    const ByteRules rules = byte_rules(log);
    bool all_old = true;
    bool all_new = true;
    // A DRM's records lie close together: one read of a span serves the runs in it.
    constexpr std::int64_t span_size = 4096;
    std::string span;
    std::int64_t span_start = -1;
    const auto fetch = [&](std::int64_t start, std::int64_t count) -> const char* {
        if (span_start < 0 || start < span_start ||
            start + count > span_start + static_cast<std::int64_t>(span.size())) {
            const std::int64_t length =
                std::max(count, std::min(span_size, judgement.archive_size - start));
            span.resize(static_cast<std::size_t>(length));
            span_start = archive.read(start, span.data(), span.size()) ? start : -1;
            if (span_start < 0) {
                return nullptr;
            }
        }
        return span.data() + (start - span_start);
    };
    // Runs of neighbouring bytes are restored with one write each.
    for (auto run = rules.begin(); run != rules.end();) {
        auto end = run;
        std::int64_t next = run->first;
        while (end != rules.end() && end->first == next) {
            ++end;
            ++next;
        }
        const std::int64_t start = run->first;
        const char* now = fetch(start, next - start);
        if (now == nullptr) {
            judgement.state = LogState::changed;
            judgement.first_difference = start;
            return judgement;
        }
        std::string old_bytes;
        for (auto byte = run; byte != end; ++byte) {
            const auto held =
                static_cast<unsigned char>(now[static_cast<std::size_t>(byte->first - start)]);
            const ByteRule& rule = byte->second;
            const bool is_old = held == rule.old_value;
            // An `archive` field's new value is unknown, so any value there may be the patch's.
            const bool is_new = !rule.new_known || held == rule.new_value;
            if (!is_old && !is_new) {
                judgement.state = LogState::changed;
                judgement.first_difference = byte->first;
                judgement.restore.clear();
                return judgement;
            }
            all_old = all_old && is_old;
            all_new = all_new && is_new;
            old_bytes += static_cast<char>(rule.old_value);
        }
        judgement.restore.emplace(start, std::move(old_bytes));
        run = end;
    }
    if (all_old && judgement.archive_size == original) {
        judgement.state = LogState::undone;
    } else if (all_new && judgement.archive_size == patched) {
        judgement.state = LogState::applied;
    } else {
        judgement.state = LogState::partly_undone;
    }
    return judgement;
}

bool RestoredArchive::read(std::int64_t position, void* buffer, std::size_t count) const {
    if (position < 0 || position > length_ - static_cast<std::int64_t>(count) ||
        !base_.read(position, buffer, count)) {
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    const std::int64_t end = position + static_cast<std::int64_t>(count);
    // The run that starts before `position` may reach into the range.
    auto run = judgement_.restore.upper_bound(position);
    if (run != judgement_.restore.begin()) {
        --run;
    }
    for (; run != judgement_.restore.end() && run->first < end; ++run) {
        const std::int64_t run_end = run->first + static_cast<std::int64_t>(run->second.size());
        const std::int64_t from = std::max(position, run->first);
        const std::int64_t to = std::min(end, run_end);
        if (from < to) {
            std::memcpy(bytes + (from - position), run->second.data() + (from - run->first),
                        static_cast<std::size_t>(to - from));
        }
    }
    return true;
}

} // namespace cdrm
