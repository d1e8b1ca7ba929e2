// The IP configuration tool's stand-in: the configuration tool only starts it, so it ends at once.
int main() {
    return 0;
}
