/*
 * Hands the arguments to ServiceProgramMain and exits with its result.
 */
#include "service/ServiceProgram.h"

int main(int argc, char** argv) {
    return pellan::ServiceProgramMain(argc, argv);
}
