/* ice-id: a program of one's own on libharbrin.so. It lists the attached ICE adapters, or
 * connects to the chip as a device type and prints the adapter's firmware version and the
 * chip's ID.
 *
 *   cc ice_id.c -o ice-id $(pkg-config --cflags --libs harbrin)
 *   ./ice-id --list
 *   ./ice-id 0x5D007
 *
 * HARBRIN_ADAPTER chooses the adapter (hid, hid:PATH, hid:SERIAL, sim, sim:DIR). */
#include <harbrin/ice.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int list_adapters(void) {
  IceAdapterInfo adapters[16];
  int n = ICE_List_Adapters(adapters, 16);
  if (n < 0) {
    fprintf(stderr, "ice-id: cannot list the adapters\n");
    return 1;
  }
  for (int i = 0; i < n && i < 16; ++i) {
    const IceAdapterInfo* a = &adapters[i];
    printf("%s", a->path);
    if (a->state == ICE_ADAPTER_READY) printf("  firmware %X.%02X", a->firmwareMajor, a->firmwareMinor);
    if (a->state == ICE_ADAPTER_LOADER) printf("  firmware loader");
    if (a->state == ICE_ADAPTER_UNAVAILABLE) printf("  busy or not permitted");
    if (a->serialNumber[0] != '\0') printf("  serial %s", a->serialNumber);
    printf("\n");
  }
  printf("%d adapter%s\n", n, n == 1 ? "" : "s");
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--list") == 0) return list_adapters();
  uint32_t type = argc > 1 ? (uint32_t)strtoul(argv[1], NULL, 0) : 0x5D004;

  if (!ICE_Create_Device(ICE_VENDOR_ID, ICE_PRODUCT_ID)) {
    fprintf(stderr, "ice-id: no ICE adapter\n");
    return 3;
  }
  /* A command of one's own: fill the command block, send it, wait for its 3-byte answer. */
  Ice.command = ICE_CMD_READ_FIRMWARE_VERSION;
  Ice.address = 0;
  Ice.length = 3;
  ICE_Write();
  if (ICE_Read()) {
    printf("firmware %X.%02X, info byte 0x%02X\n", Ice.data[0], Ice.data[1], Ice.data[2]);
  }

  /* Connect as the type: the adapter takes its three ID bytes in ID order. */
  ice_put_type(Ice.data, type);
  int rc = ICE_Set(ICE_CMD_CONNECT_AS);
  if (rc != 1) {
    if (rc == ICE_SET_NO_TARGET) {
      fprintf(stderr, "ice-id: no chip answered as 0x%05X\n", (unsigned)type);
    } else {
      fprintf(stderr, "ice-id: cannot connect (%d)\n", rc);
    }
    ICE_Close_Device();
    return 4;
  }
  if (!ICE_Read_ID()) {
    fprintf(stderr, "ice-id: the chip's ID did not arrive\n");
    ICE_Set(ICE_CMD_DISCONNECT);
    return 4;
  }
  printf("chip 0x%05X (ID0 0x%02X, ID1 0x%02X, ID2 0x%02X)\n", (unsigned)ice_chip_type(&Ice),
         Ice.chipId[0], Ice.chipId[1], Ice.chipId[2]);
  ICE_Set(ICE_CMD_DISCONNECT);
  return 0;
}
