function formatNumber(value: number, decimals: number): string {
  return new Intl.NumberFormat(undefined, { minimumFractionDigits: decimals, maximumFractionDigits: decimals }).format(value);
}

/** A size in megabytes as "95.5 MB", "150 MB", "1.5 GB" or "10 GB"; "Unknown size" without a positive size. */
export function formatModelSize(megabytes: number | null | undefined): string {
  if (megabytes == null || !Number.isFinite(megabytes) || megabytes <= 0) return "Unknown size";
  if (megabytes >= 1024) {
    const gigabytes = megabytes / 1024;
    return `${formatNumber(gigabytes, gigabytes < 10 ? 1 : 0)} GB`;
  }
  return `${formatNumber(megabytes, megabytes < 100 ? 1 : 0)} MB`;
}

const QUANTIZATION = /[._-](IQ\d+_\w+|Q\d+(?:_\w+)?|BF16|F16|F32)\.gguf$/i;

/** The quantization tag of a model file name ("-q4_k_m.gguf" → "Q4_K_M"), or undefined. */
export function quantizationLabel(filename: string): string | undefined {
  return QUANTIZATION.exec(filename)?.[1].toUpperCase();
}
