#include "engine/ansi_text.h"

void BuildAcpClasses() {
  for (int c = 0; c < 256; ++c) {
    uint8_t bits = 0;
    if (IsCharAlphaA(char(c))) bits |= ACP_ALPHA;
    if (IsCharAlphaNumericA(char(c))) bits |= ACP_ALNUM;
    if (IsDBCSLeadByte(BYTE(c))) bits |= ACP_LEAD;
    g_acpClasses[c] = bits;
  }
  g_acpClassesBuilt = true;
}
