# The embedded resources (Resources/BinaryData.h): the noise recordings and
# the logo, made at build time by the programs in generators/, and the page
# bundle from cmake/PageBundle.cmake; embedded with .incbin (one small
# translation unit per file) and indexed in namespace BinaryData.

# Host programs that make the resources. They are plain C++ (no JUCE) and
# deterministic: the same source always gives the same bytes.
find_package(ZLIB REQUIRED)

add_executable(tolp_noise_generator ${PROJECT_SOURCE_DIR}/generators/noise/NoiseGenerator.cpp)
add_executable(tolp_logo_generator ${PROJECT_SOURCE_DIR}/generators/logo/LogoGenerator.cpp)
target_link_libraries(tolp_logo_generator PRIVATE ZLIB::ZLIB)
add_executable(tolp_resource_index ${PROJECT_SOURCE_DIR}/generators/index/ResourceIndex.cpp)

foreach(tool tolp_noise_generator tolp_logo_generator tolp_resource_index)
    target_compile_options(${tool} PRIVATE ${TOLP_WARNING_FLAGS} -ffp-contract=off -fno-fast-math)
    set_target_properties(${tool} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/generators)
endforeach()

# The resources and their index.
set(TOLP_RESOURCE_DIR ${PROJECT_BINARY_DIR}/Resources/files)
set(TOLP_INDEX_DIR ${PROJECT_BINARY_DIR}/Resources/index)
file(MAKE_DIRECTORY ${TOLP_RESOURCE_DIR} ${TOLP_INDEX_DIR})

set(TOLP_NOISE_FILES
    "${TOLP_RESOURCE_DIR}/Cassette Noise.wav"
    "${TOLP_RESOURCE_DIR}/Digital Sampler Noise.wav"
    "${TOLP_RESOURCE_DIR}/Reel To Reel Noise.wav"
    "${TOLP_RESOURCE_DIR}/VHS Noise.wav"
    "${TOLP_RESOURCE_DIR}/Vinyl Noise.wav")
add_custom_command(
    OUTPUT ${TOLP_NOISE_FILES}
    COMMAND tolp_noise_generator ${TOLP_RESOURCE_DIR}
    DEPENDS tolp_noise_generator
    COMMENT "Generating the noise recordings"
    VERBATIM)

set(TOLP_LOGO_FILE "${TOLP_RESOURCE_DIR}/Quorle-Audio-Logo.png")
add_custom_command(
    OUTPUT ${TOLP_LOGO_FILE}
    COMMAND tolp_logo_generator ${TOLP_LOGO_FILE}
    DEPENDS tolp_logo_generator
    COMMENT "Generating the logo"
    VERBATIM)

# Index order: name, source file name, file.
set(TOLP_RESOURCES
    QuorleAudioLogo_png "Quorle-Audio-Logo.png" "${TOLP_LOGO_FILE}"
    Cassette_Noise_wav "Cassette Noise.wav" "${TOLP_RESOURCE_DIR}/Cassette Noise.wav"
    Digital_Sampler_Noise_wav "Digital Sampler Noise.wav" "${TOLP_RESOURCE_DIR}/Digital Sampler Noise.wav"
    Reel_To_Reel_Noise_wav "Reel To Reel Noise.wav" "${TOLP_RESOURCE_DIR}/Reel To Reel Noise.wav"
    VHS_Noise_wav "VHS Noise.wav" "${TOLP_RESOURCE_DIR}/VHS Noise.wav"
    Vinyl_Noise_wav "Vinyl Noise.wav" "${TOLP_RESOURCE_DIR}/Vinyl Noise.wav"
    WebViewBundle_zip "WebViewBundle.zip" "${TOLP_PAGE_ZIP}")

set(TOLP_INDEX_SOURCES ${TOLP_INDEX_DIR}/BinaryData.cpp)
foreach(k RANGE 1 7)
    list(APPEND TOLP_INDEX_SOURCES ${TOLP_INDEX_DIR}/BinaryData${k}.cpp)
endforeach()

add_custom_command(
    OUTPUT ${TOLP_INDEX_SOURCES}
    COMMAND tolp_resource_index ${TOLP_INDEX_DIR} ${TOLP_RESOURCES}
    DEPENDS tolp_resource_index ${TOLP_NOISE_FILES} ${TOLP_LOGO_FILE} ${TOLP_PAGE_ZIP} tolp_page_bundle
    COMMENT "Indexing the embedded resources"
    VERBATIM)

add_library(tolp_binary_data STATIC ${TOLP_INDEX_SOURCES} ${PROJECT_SOURCE_DIR}/Resources/BinaryData.h)
target_include_directories(tolp_binary_data PUBLIC ${PROJECT_SOURCE_DIR}/Resources)
set_target_properties(tolp_binary_data PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The assembler reads the files itself; make each embedding unit depend on its file.
set(k 1)
foreach(file "${TOLP_LOGO_FILE}" ${TOLP_NOISE_FILES} "${TOLP_PAGE_ZIP}")
    set_source_files_properties(${TOLP_INDEX_DIR}/BinaryData${k}.cpp PROPERTIES OBJECT_DEPENDS "${file}")
    math(EXPR k "${k} + 1")
endforeach()
