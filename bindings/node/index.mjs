// The ES module face of the package: the same binding as require() gives.
import native from './index.js';

export const { load, constants, NativeError, version } = native;
export default native;
