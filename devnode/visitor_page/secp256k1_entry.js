// The curve and hash operations the visitor page needs, from audited libraries.
import * as secp from '@noble/secp256k1';
import { keccak_256 } from '@noble/hashes/sha3';

export const randomPrivateKey = () => secp.utils.randomPrivateKey();
export const isValidPrivateKey = (key) => secp.utils.isValidPrivateKey(key);
// 65-byte uncompressed public key of a 32-byte private key.
export const publicKey = (privateKey) => secp.getPublicKey(privateKey, false);
// The whole shared point 0x04 || X || Y.
export const sharedPoint = (privateKey, peerPublicKey) =>
  secp.getSharedSecret(privateKey, peerPublicKey, false);
// Keccak-256 as Ethereum uses it (the original padding, not SHA3-256).
export const keccak256 = (bytes) => keccak_256(bytes);
// Whether `bytes` is an uncompressed point on the curve.
export const isValidPublicKey = (bytes) => {
  if (!(bytes instanceof Uint8Array) || bytes.length !== 65 || bytes[0] !== 4) {
    return false;
  }
  try {
    secp.ProjectivePoint.fromHex(bytes).assertValidity();
    return true;
  } catch (e) {
    return false;
  }
};
