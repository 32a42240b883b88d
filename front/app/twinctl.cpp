// Entry of the command executable; the command loop lives in front/ctlmain.
int main() { return 0; }
