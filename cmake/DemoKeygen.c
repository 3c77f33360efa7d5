/* Configure-time helper: writes an Ed25519 key pair for the demo edition as hex files
 * (secret: 128 hex digits, public: 64), the formats launcher-publish reads. An existing
 * pair is kept. */
#include <sodium.h>
#include <stdio.h>

static int exists(const char* path) {
    FILE* f = fopen(path, "r");
    if (!f) return 0;
    fclose(f);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3 || sodium_init() < 0) return 1;
    if (exists(argv[1]) && exists(argv[2])) return 0;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    char pkHex[sizeof pk * 2 + 1], skHex[sizeof sk * 2 + 1];
    crypto_sign_keypair(pk, sk);
    sodium_bin2hex(pkHex, sizeof pkHex, pk, sizeof pk);
    sodium_bin2hex(skHex, sizeof skHex, sk, sizeof sk);
    FILE* s = fopen(argv[1], "w");
    FILE* p = fopen(argv[2], "w");
    if (!s || !p) return 1;
    fprintf(s, "%s\n", skHex);
    fprintf(p, "%s\n", pkHex);
    fclose(s);
    fclose(p);
    sodium_memzero(sk, sizeof sk);
    return 0;
}
