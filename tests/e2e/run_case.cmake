message(STATUS "e2e runner not written yet")
