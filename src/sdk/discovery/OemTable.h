#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Reflexon2
{

// The vendor and product identities of first-generation receivers that
// announce an OEM code: the OEM code names the vendor, and per OEM a few
// product codes name products of the receiver-type table. Codes the table
// does not name keep the announced values. The built-in table can be
// replaced as a whole (a setting of the program), e.g. by the text
//     "5=0x20000050 1=0x9120 2=0x9610 3=0x8880; 3=0x20000030"
// rows split by ';', each "oem=vendor" and then "product=productId" pairs,
// numbers decimal or 0x-hexadecimal.
class OemTable
{
public:
    struct Row
    {
        int oem = 0;
        unsigned int vendorId = 0;
        std::vector<std::pair<int, unsigned int>> products;
    };

    OemTable() = default;
    explicit OemTable(std::vector<Row> rows) : m_rows(std::move(rows)) { }

    static OemTable BuiltIn();
    // False with a reason (and the table untouched) for text it cannot read.
    static bool Parse(const std::string& text, OemTable& table, std::string& error);

    // The table used by discovery and the first-generation client from now
    // on (the built-in one until then). Thread-safe.
    static void SetCurrent(OemTable table);
    static std::shared_ptr<const OemTable> Current();

    // Changes vendorId and productId when the table names the OEM code.
    void Apply(int oem, int product, unsigned int& vendorId, unsigned int& productId) const;

    const std::vector<Row>& Rows() const { return m_rows; }

private:
    std::vector<Row> m_rows;
};

} // namespace Reflexon2
