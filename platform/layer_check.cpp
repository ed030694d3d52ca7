// Linked with one layer and the layers below it only, every object of that layer included: the
// build fails if a layer reaches up into one above it.
int main() {
    return 0;
}
