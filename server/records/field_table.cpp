/*
 * Reads and writes records through their field tables. read_record looks at the first byte and
 * picks either the object form or the positional array form. Both forms call each field's read
 * function, passing the record as an untyped pointer. write_record always writes an object, with
 * the fields in table order. read_json runs one reader over a whole text and turns its first
 * recorded fault into a JsonFault.
 */
#include "server/records/field_table.hpp"

#include <string>

namespace marovale::records {

namespace {

bool read_object(JsonReader& r, const RecordTable& table, void* record) {
    if (!r.enter()) return false;
    const auto fields = table.fields;
    // Bit i marks field i as seen, so the mask covers tables of at most 64 fields.
    std::uint64_t seen = 0;
    bool first = true;
    for (;;) {
        std::string_view key;
        const auto next = r.next_key(first, key);
        if (next == JsonReader::Next::fault) return false;
        if (next == JsonReader::Next::end) break;
        std::size_t i = 0;
        while (i < fields.size() && fields[i].key != key) ++i;
        if (i == fields.size()) {
            // Unknown keys are skipped, however often they come.
            if (!r.colon()) return false;
            r.push_key(key);
            if (!r.skip_value()) return false;
            r.pop();
            continue;
        }
        // Decided on the key alone, before its value.
        if (seen & (std::uint64_t{1} << i)) return r.fail_data("duplicate field `" + std::string(fields[i].key) + "`");
        seen |= std::uint64_t{1} << i;
        if (!r.colon()) return false;
        r.push_key(fields[i].key);
        if (!fields[i].read(r, record)) return false;
        r.pop();
    }
    // Missing required fields are checked only after the object is closed, so a syntax fault later
    // in the object is reported first.
    r.close();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].presence == Presence::required && !(seen & (std::uint64_t{1} << i)))
            return r.fail_data("missing field `" + std::string(fields[i].key) + "`");
    }
    return true;
}

bool read_positions(JsonReader& r, const RecordTable& table, void* record) {
    if (!r.enter()) return false;
    const auto fields = table.fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto next = r.next_element(i == 0);
        if (next == JsonReader::Next::fault) return false;
        if (next == JsonReader::Next::end) {
            // With trailing_defaults, a short array leaves the remaining fields as they were. The
            // template read_json sets them to T{} beforehand.
            if (table.array_form == ArrayForm::trailing_defaults) break;
            r.close();
            // For example, a 3-field table given [1,2] yields "invalid length 2, expected struct
            // <name> with 3 elements".
            return r.fail_data("invalid length " + std::to_string(i) + ", expected struct " +
                               std::string(table.name) + " with " + std::to_string(fields.size()) +
                               (fields.size() == 1 ? " element" : " elements"));
        }
        r.push_index(i);
        if (!fields[i].read(r, record)) return false;
        r.pop();
    }
    // An array longer than the table is refused in end_fixed_array, at the first extra position.
    return r.end_fixed_array();
}

}  // namespace

bool read_record(JsonReader& r, const RecordTable& table, void* record) {
    const int c = r.peek();
    if (c == '{') return read_object(r, table, record);
    if (c == '[') return read_positions(r, table, record);
    // Any other first byte, including null, a string or a number, becomes an invalid-type fault
    // that names the struct.
    return r.refuse_kind("struct " + std::string(table.name));
}

void write_record(JsonWriter& w, const RecordTable& table, const void* record) {
    w.begin_object();
    for (const FieldEntry& f : table.fields) {
        w.plain_key(f.key);
        f.write(w, record);
    }
    w.end_object();
}

std::optional<JsonFault> read_json(std::string_view text, const RecordTable& table, void* record,
                                   bool with_path) {
    JsonReader reader(text);
    // The record must be followed by the end of input; anything after it fails as trailing
    // characters.
    if (read_record(reader, table, record) && reader.end_of_input()) return std::nullopt;
    return reader.fault(with_path);
}

}  // namespace marovale::records
